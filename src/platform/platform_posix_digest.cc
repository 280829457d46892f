// SHA-256 on POSIX through libcrypto's EVP digests: one context made with the object and started
// anew for each digest (EVP_DigestInit_ex keeps what the context already holds).
#include <openssl/evp.h>

#include <cstddef>

#include "platform/platform.h"

namespace finvsort::platform {
namespace {

EVP_MD_CTX* Context(void* context) {
  return static_cast<EVP_MD_CTX*>(context);
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {}

Sha256::~Sha256() {
  EVP_MD_CTX_free(Context(context_));
}

void Sha256::Drop() {}  // the context is started anew by Start; nothing is held between

bool Sha256::Start() {
  failed_ = context_ == nullptr || EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr) != 1;
  return !failed_;
}

void Sha256::Update(const void* data, std::size_t size) {
  if (!failed_ && size > 0) {
    failed_ = EVP_DigestUpdate(Context(context_), data, size) != 1;
  }
}

bool Sha256::Finish(char (&hex)[kHexSize]) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  hex[0] = '\0';
  if (failed_ || EVP_DigestFinal_ex(Context(context_), digest, &size) != 1 || size != kDigestSize) {
    failed_ = true;
    return false;
  }
  ToHex(digest, kDigestSize, hex);
  return true;
}

}  // namespace finvsort::platform
