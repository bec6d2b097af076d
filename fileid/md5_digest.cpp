/*
 * Feeds memory and text into one OpenSSL MD5 context and turns the digest into hexadecimal text.
 * The order is begin, then the additions, then finish; another computation needs a new begin. A
 * failure in any step sets m_failed, which makes later additions do nothing and finish leave the
 * text empty until a begin succeeds.
 */
#include "fileid/md5_digest.h"

#include <openssl/evp.h>

#include "fileid/fault_guard.h"

namespace mirovane::fileid {

namespace {

// Fetched once: an implicit fetch on every begin would cost a provider lookup per file.
const EVP_MD* md5Method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  return method;
}

struct UpdateCall {
  EVP_MD_CTX* context;
  const void* address;
  std::size_t length;
  int result;
};

void update(void* arg) {
  auto* call = static_cast<UpdateCall*>(arg);
  call->result = EVP_DigestUpdate(call->context, call->address, call->length);
}

}  // namespace

Md5Digest::Md5Digest() : m_context(EVP_MD_CTX_new()) {
  m_failed = m_context == nullptr;
}

Md5Digest::Md5Digest(const Md5Digest& other)
    : m_context(EVP_MD_CTX_new()), m_failed(other.m_failed), m_result(other.m_result) {
  if (m_context == nullptr || other.m_context == nullptr ||
      EVP_MD_CTX_copy_ex(m_context, other.m_context) != 1) {
    m_failed = true;
  }
}

Md5Digest::~Md5Digest() {
  EVP_MD_CTX_free(m_context);
}

void Md5Digest::begin() {
  m_result.clear();
  m_failed = m_context == nullptr || EVP_DigestInit_ex(m_context, md5Method(), nullptr) != 1;
}

bool Md5Digest::addMemory(const void* address, std::size_t length) {
  if (m_failed) {
    return false;
  }
  // An empty range succeeds without address being used, so it may be null here.
  if (length == 0) {
    return true;
  }
  UpdateCall call{m_context, address, length, 0};
  // Fails when the guarded read faults or when OpenSSL refuses the update. A fault can leave part
  // of the range already digested, so the computation cannot resume.
  if (!runGuarded(update, &call) || call.result != 1) {
    m_failed = true;
  }
  return !m_failed;
}

void Md5Digest::addText(std::string_view text) {
  if (!m_failed && !text.empty() && EVP_DigestUpdate(m_context, text.data(), text.size()) != 1) {
    m_failed = true;
  }
}

void Md5Digest::finish() {
  m_result.clear();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (m_failed || EVP_DigestFinal_ex(m_context, digest, &length) != 1 || length != 16) {
    m_failed = true;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  m_result.reserve(32);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first: the byte 0x3A becomes "3a".
    m_result.push_back(kHex[digest[i] >> 4]);
    m_result.push_back(kHex[digest[i] & 0x0F]);
  }
}

}  // namespace mirovane::fileid
