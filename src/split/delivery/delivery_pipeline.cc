#include "split/delivery/delivery_pipeline.h"

#include "history/recorder.h"
#include "split/delivery/journal.h"

namespace finvsort::split {

void DeliveryPipeline::Flight::Run() {
  result = pipeline_.naming_.NameGroup(pipeline_.tables_, table, before);
}

void DeliveryPipeline::Scribe::Run() {
  GroupNaming& naming = pipeline_.naming_;
  StagingTables& tables = pipeline_.tables_;
  const ResultCode rows =
      rowsBefore ? naming.RecordWaitingRows(tables, recordedTable) : ResultCode::kOk;
  // Claimed here, the keys go out with the commit after the flight's flush; the lookups ahead
  // come after the claims, in the same transaction, so that no other run's rows can land between
  // them.
  const ResultCode claims =
      guard && rows == ResultCode::kOk ? naming.ClaimKeys(tables, handedTable, 0) : rows;
  const bool claimed = guard && claims == ResultCode::kOk;
  StagedGroup& handed = tables.Table(handedTable);
  for (int i = 0; claimed && i < handed.count; ++i) {
    naming.Recorder().LookAhead(StagingTables::SlotOf(handedTable, i));
  }
  if (claimed) {
    naming.MarkDigestsAloneInTable(handed);
  }
  handed.claimed = claimed;
  result = claims;
  pipeline_.rowsRecorded_.Raise();
}

ResultCode DeliveryPipeline::Join() {
  namingThread_.Wait();
  scribeThread_.Wait();  // done already: the flight waited for it
  const ResultCode flown = flight_.result;
  flight_.result = ResultCode::kOk;
  return flown;
}

ResultCode DeliveryPipeline::Await() {
  if (!Flying()) {
    return ResultCode::kOk;
  }
  const ResultCode flown = Join();
  const ResultCode rows = naming_.RecordWaitingRows(tables_, flown_);
  return flown != ResultCode::kOk ? flown : rows;
}

ResultCode DeliveryPipeline::NameStagingHere() {
  tables_.Staging().rowsWaiting = false;
  return naming_.NameGroup(tables_, tables_.StagingIndex(), GroupNaming::RowsBefore{});
}

ResultCode DeliveryPipeline::HandOff() {
  bool rowsBefore = false;
  if (Flying()) {
    // Its rows are left waiting, to be recorded while the next table flies.
    const ResultCode flown = Join();
    rowsBefore = tables_.Table(flown_).rowsWaiting;
    if (flown != ResultCode::kOk) {
      (void)naming_.RecordWaitingRows(tables_, flown_);
      tables_.Staging().Drop(0);
      return flown;
    }
  }
  const SourceJournal* journal = naming_.JournalInUse();
  if (journal != nullptr && journal->MayHoldEarlier()) {
    // A journal still being matched is read by the splitter while its lines are written: its
    // source is named one table at a time.
    if (const ResultCode rows = naming_.RecordWaitingRows(tables_, flown_);
        rows != ResultCode::kOk) {
      tables_.Staging().Drop(0);
      return rows;
    }
    return NameStagingHere();
  }
  const int recorded = flown_;
  const int handed = tables_.HandOn();
  flown_ = handed;
  StagedGroup& group = tables_.Table(handed);
  group.rowsWaiting = naming_.Recorder().Records();
  group.claimed = false;
  // With the guard, the history is asked ahead whether it holds the handed table's messages.
  const bool guard = naming_.Guards();
  const bool alongside = rowsBefore || guard;
  flight_.table = handed;
  flight_.before = GroupNaming::RowsBefore{alongside, &rowsRecorded_, &scribe_.result};
  if (alongside) {
    scribe_.recordedTable = recorded;
    scribe_.rowsBefore = rowsBefore;
    scribe_.guard = guard;
    scribe_.handedTable = handed;
    scribe_.result = ResultCode::kOk;
  }
  namingThread_.Start(flight_);
  if (alongside) {
    scribeThread_.Start(scribe_);
  }
  return ResultCode::kOk;
}

}  // namespace finvsort::split
