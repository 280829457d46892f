// SHA-256 on Windows through BCrypt: the algorithm provider is opened with the object, and each
// digest is a hash object kept in the object's own memory, destroyed when it is finished or
// dropped.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

namespace finvsort::platform {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

Sha256::Sha256() {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (Succeeded(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    context_ = provider;
  }
}

Sha256::~Sha256() {
  Drop();
  if (context_ != nullptr) {
    (void)BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(context_), 0);
  }
}

void Sha256::Drop() {
  if (hash_ != nullptr) {
    (void)BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
    hash_ = nullptr;
  }
}

bool Sha256::Start() {
  Drop();
  failed_ = true;
  if (context_ == nullptr) {
    return false;
  }
  DWORD objectSize = 0;
  ULONG written = 0;
  if (!Succeeded(BCryptGetProperty(static_cast<BCRYPT_ALG_HANDLE>(context_), BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize,
                                   &written, 0)) ||
      objectSize > sizeof hashObject_) {
    return false;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(static_cast<BCRYPT_ALG_HANDLE>(context_), &hash, hashObject_,
                                  objectSize, nullptr, 0, 0))) {
    return false;
  }
  hash_ = hash;
  failed_ = false;
  return true;
}

void Sha256::Update(const void* data, std::size_t size) {
  // BCryptHashData takes a ULONG count: a larger run goes in parts.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (!failed_ && size > 0) {
    const ULONG part = size > 0x40000000U ? 0x40000000U : static_cast<ULONG>(size);
    failed_ = !Succeeded(
        BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(bytes), part, 0));
    bytes += part;
    size -= part;
  }
}

bool Sha256::Finish(char (&hex)[kHexSize]) {
  unsigned char digest[kDigestSize];
  hex[0] = '\0';
  const bool done = !failed_ && Succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_),
                                                           digest, sizeof digest, 0));
  Drop();
  failed_ = !done;
  if (done) {
    ToHex(digest, kDigestSize, hex);
  }
  return done;
}

}  // namespace finvsort::platform
