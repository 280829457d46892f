// The delivery's threads. A full table is handed to the naming thread to be flushed and named
// while the splitter stages the next one; with a history the scribe records the rows of the table
// named before it meanwhile and, with the resend guard, claims the handed table's keys and asks
// the history ahead about its messages. Both threads are started once, with the first table
// handed, and stop with the run. Only one table is in flight: the splitter waits for it before it
// hands over the next, before anything else that reports, and at the end of each source file, so
// that every line, name and journal record comes in the order that naming each table before
// staging the next would give.
//
// Who touches what while a table flies (docs/ARCHITECTURE.md, Threads): the splitter's thread
// the staging table and the history's facts of its slots; the naming thread the flown table, the
// naming's state, the journal and the reporter, and the history once the scribe is done; the
// scribe the table named before (its rows), the flown table's claims and lookahead marks, and the
// history until it releases the naming thread.
#pragma once

#include <semaphore>

#include "core/result_code.h"
#include "split/delivery/group_naming.h"
#include "split/delivery/staging_table.h"
#include "split/delivery/worker.h"

namespace finvsort::split {

class DeliveryPipeline {
 public:
  DeliveryPipeline(StagingTables& tables, GroupNaming& naming)
      : tables_(tables), naming_(naming), flight_(*this), scribe_(*this) {}
  DeliveryPipeline(const DeliveryPipeline&) = delete;
  DeliveryPipeline& operator=(const DeliveryPipeline&) = delete;
  ~DeliveryPipeline() { (void)Await(); }

  // Hands the full staging table to the naming thread and stages into the next table: the result
  // of the table that flew before (on a failure what was staged is dropped, as it would never have
  // been staged). Names the full table here instead when the journal still has earlier deliveries
  // to match, since the splitter reads that journal while the naming writes it.
  [[nodiscard]] ResultCode HandOff();
  // Waits for the table in flight, if one is, and records the rows it left waiting: the first
  // failure of the two, kOk when none flew.
  [[nodiscard]] ResultCode Await();
  // Whether a table is in flight.
  [[nodiscard]] bool Flying() const { return namingThread_.Busy(); }
  // Names the staging table on this thread, nothing flying.
  [[nodiscard]] ResultCode NameStagingHere();

 private:
  // The naming thread's job: flush and name the handed table.
  class Flight final : public WorkerJob {
   public:
    explicit Flight(DeliveryPipeline& pipeline) : pipeline_(pipeline) {}
    void Run() override;
    int table = 0;
    GroupNaming::RowsBefore before;
    ResultCode result = ResultCode::kOk;

   private:
    DeliveryPipeline& pipeline_;
  };
  // The scribe's job: the rows of the table named before, then the claims and the lookahead of
  // the handed table; releases the naming thread at the end.
  class Scribe final : public WorkerJob {
   public:
    explicit Scribe(DeliveryPipeline& pipeline) : pipeline_(pipeline) {}
    void Run() override;
    int recordedTable = 0;
    bool rowsBefore = false;
    bool guard = false;
    int handedTable = 0;
    ResultCode result = ResultCode::kOk;

   private:
    DeliveryPipeline& pipeline_;
  };

  // Waits for both threads: the flight's result.
  ResultCode Join();

  StagingTables& tables_;
  GroupNaming& naming_;
  Flight flight_;
  Scribe scribe_;
  int flown_ = 0;  // the table the naming thread names, or named last
  // Released by the scribe once it is done, which the naming thread waits for before anything it
  // may report or record.
  std::binary_semaphore rowsRecorded_{0};
  // Declared last, so that their threads stop before the jobs they run go.
  Worker namingThread_;
  Worker scribeThread_;
};

}  // namespace finvsort::split
