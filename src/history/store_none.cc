// The store of a build without SQLite: it never opens, so a parameter file that names a history
// is refused before anything is touched. Every other call is never reached.
#include "history/store.h"

namespace finvsort::history {

struct Store::Connection {};

void Store::ConnectionDeleter::operator()(Connection* connection) const noexcept {
  delete connection;
}

Store::Store() = default;
Store::~Store() = default;

bool Store::IsAvailable() {
  return false;
}

bool Store::IsOpen() const {
  return false;
}

Store::OpenOutcome Store::Open(const char* /*path*/, bool /*create*/, StoreError& /*error*/) {
  return OpenOutcome::kUnsupported;
}

bool Store::Begin(bool /*durable*/, StoreError& /*error*/) {
  return false;
}
bool Store::Commit(StoreError& /*error*/) {
  return false;
}
bool Store::InTransaction() const {
  return false;
}
void Store::Rollback() {}
bool Store::InsertRun(const RunRow& /*row*/, std::int64_t& /*id*/, StoreError& /*error*/) {
  return false;
}
bool Store::AddReportPart(std::int64_t /*run*/, std::int64_t /*part*/, const char* /*text*/,
                          std::size_t /*length*/, StoreError& /*error*/) {
  return false;
}
bool Store::EndRun(std::int64_t /*run*/, const char* /*ended*/, int /*result*/,
                   std::int64_t /*lost*/, StoreError& /*error*/) {
  return false;
}
bool Store::UpsertSource(const SourceRow& /*row*/, std::int64_t& /*id*/, StoreError& /*error*/) {
  return false;
}
bool Store::SetSourceOutcome(std::int64_t /*source*/, const char* /*outcome*/, int /*faultCode*/,
                             const char* /*archivePath*/, const char* /*sha256*/,
                             const char* /*recorded*/, StoreError& /*error*/) {
  return false;
}
bool Store::HasMessage(std::int64_t /*source*/, Position /*position*/, bool& /*has*/,
                       StoreError& /*error*/) {
  return false;
}
bool Store::FindWritten(const char* /*sha256*/, std::int64_t /*source*/, Position /*position*/,
                        EarlierMessage& /*earlier*/, bool& /*found*/, StoreError& /*error*/) {
  return false;
}
bool Store::UpsertMessage(const MessageRow& /*row*/, StoreError& /*error*/) {
  return false;
}
bool Store::AppendPending(const MessageRow& /*row*/, StoreError& /*error*/) {
  return false;
}
bool Store::MovePending(StoreError& /*error*/) {
  return false;
}
bool Store::StartExport(StoreError& /*error*/) {
  return false;
}
int Store::NextExportRow(const char* (&/*fields*/)[kExportColumns], StoreError& /*error*/) {
  return -1;
}

}  // namespace finvsort::history
