// The four invoice values that the delivery history keeps, read with the element path lookup.
#pragma once

#include "core/position.h"
#include "history/history_facts.h"
#include "split/path_memo.h"
#include "split/source_reader.h"

namespace finvsort::split {

// Reads seller, invoice number, invoice date and total with VAT from the root content from..to
// of an invoice. A value that is missing, or that a failed read cuts short, stays empty (the
// message's own copy reports a failed read). The walks go through memo, which holds this
// message's walks or none.
void ReadInvoiceFields(SourceReader& source, Position from, Position to, PathMemo& memo,
                       history::InvoiceFields& fields);

}  // namespace finvsort::split
