// The three kinds of message the tool sorts, each into a folder of its own.
#pragma once

namespace finvsort {

// In the order in which the root searches are made; the tie rule of the splitter relies on it.
enum class MessageKind : int {
  kFinvoice,              // an invoice
  kFinvoiceack,           // error feedback
  kFinvoiceReceiverInfo,  // a receipt message
};

inline constexpr int kMessageKindCount = 3;

inline constexpr int KindIndex(MessageKind kind) {
  return static_cast<int>(kind);
}

}  // namespace finvsort
