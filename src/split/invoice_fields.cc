// The invoice values of the history. The three values inside InvoiceDetails are looked for in
// its content, found once, instead of walking to it three times: the lookups are the history's
// largest cost in the scanner.
#include "split/invoice_fields.h"

#include "split/path_lookup.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

// The content of the first element of the name in from..to; false when there is none (or it is
// empty-element, or a read fails).
bool FindElementContent(SourceReader& source, const char* startName, const char* endName,
                        Position& from, Position& to) {
  ScanFault ignored;
  TagMatch start;
  if (FindTag(ignored, startName, source, from, to, start) != ResultCode::kOk ||
      start.tagStart < 0 || start.selfClosing == 1) {
    return false;
  }
  TagMatch end;
  if (FindTag(ignored, endName, source, start.tagEnd + 1, to, end) != ResultCode::kOk ||
      end.tagStart < 0) {
    return false;
  }
  from = start.tagEnd + 1;
  to = end.tagStart - 1;
  return true;
}

void ReadValue(SourceReader& source, const char* path, Position from, Position to, char* buffer,
               int capacity, int& length) {
  ScanFault ignored;
  if (ReadPathValue(ignored, path, source, from, to, buffer, capacity, length) != ResultCode::kOk) {
    length = 0;
  }
}

}  // namespace

void ReadInvoiceFields(SourceReader& source, Position from, Position to,
                       history::InvoiceFields& fields) {
  using history::InvoiceFields;
  fields.sellerLength = 0;
  fields.numberLength = 0;
  fields.dateLength = 0;
  fields.totalLength = 0;
  ReadValue(source, "SellerPartyDetails/SellerOrganisationName", from, to, fields.seller,
            InvoiceFields::kSellerCapacity, fields.sellerLength);
  // InvoiceDetails/InvoiceNumber and the others, as the path lookup walks them.
  Position detailsFrom = from;
  Position detailsTo = to;
  if (!FindElementContent(source, "InvoiceDetails", "/InvoiceDetails", detailsFrom, detailsTo)) {
    return;
  }
  ReadValue(source, "InvoiceNumber", detailsFrom, detailsTo, fields.number,
            InvoiceFields::kShortCapacity, fields.numberLength);
  ReadValue(source, "InvoiceDate", detailsFrom, detailsTo, fields.date,
            InvoiceFields::kShortCapacity, fields.dateLength);
  ReadValue(source, "InvoiceTotalVatIncludedAmount", detailsFrom, detailsTo, fields.total,
            InvoiceFields::kShortCapacity, fields.totalLength);
}

}  // namespace finvsort::split
