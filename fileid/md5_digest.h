// The digest object: one MD5 computation (RFC 1321) in progress and its result text, 32
// lowercase hexadecimal digits. Not thread-safe: one thread uses an object at a time; separate
// objects may be used from separate threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace mirovane::fileid {

class Md5Digest {
 public:
  Md5Digest();
  // Deep copy: the computation so far and the result text.
  Md5Digest(const Md5Digest& other);
  Md5Digest& operator=(const Md5Digest&) = delete;
  ~Md5Digest();

  // Starts a new computation; the result text becomes empty.
  void begin();
  // Digests length bytes at address. False (and the computation is spoiled) when address lies
  // in a mapped view whose file has been cut short under it.
  bool addMemory(const void* address, std::size_t length);
  // The text's bytes, without any terminator.
  void addText(std::string_view text);
  void addBytes(const std::string& bytes) { addText(bytes); }
  // Ends the computation and fills the result text; it stays empty when anything failed.
  void finish();
  std::string resultText() const { return m_result; }

 private:
  evp_md_ctx_st* m_context;  // null when it could not be allocated
  bool m_failed = false;     // since begin: the result will be empty
  std::string m_result;
};

}  // namespace mirovane::fileid
