// The invoice values of the history, read with the element path lookup through the message's
// memo: the seller's party and the invoice details were mostly walked to by the name template a
// moment before, and the three values inside InvoiceDetails share one walk to it.
#include "split/invoice_fields.h"

#include "core/result_code.h"
#include "split/path_lookup.h"
#include "split/tag_scanner.h"

namespace finvsort::split {
namespace {

void ReadValue(SourceReader& source, const char* path, Position from, Position to, char* buffer,
               int capacity, int& length, PathMemo& memo) {
  ScanFault ignored;
  if (ReadPathValue(ignored, path, source, from, to, buffer, capacity, length, &memo) !=
      ResultCode::kOk) {
    length = 0;
  }
}

}  // namespace

void ReadInvoiceFields(SourceReader& source, Position from, Position to, PathMemo& memo,
                       history::InvoiceFields& fields) {
  using history::InvoiceFields;
  ReadValue(source, "SellerPartyDetails/SellerOrganisationName", from, to, fields.seller,
            InvoiceFields::kSellerCapacity, fields.sellerLength, memo);
  ReadValue(source, "InvoiceDetails/InvoiceNumber", from, to, fields.number,
            InvoiceFields::kShortCapacity, fields.numberLength, memo);
  ReadValue(source, "InvoiceDetails/InvoiceDate", from, to, fields.date,
            InvoiceFields::kShortCapacity, fields.dateLength, memo);
  ReadValue(source, "InvoiceDetails/InvoiceTotalVatIncludedAmount", from, to, fields.total,
            InvoiceFields::kShortCapacity, fields.totalLength, memo);
}

}  // namespace finvsort::split
