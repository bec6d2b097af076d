/*
 * Tests Md5Digest as a sequence of begin, add, finish and resultText, with known RFC 1321 digests
 * and with the independent referenceMd5 for other inputs. The digest must not depend on how the
 * bytes were added, so digestOf can feed the same input in three ways.
 */
#include "fileid/md5_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fileid/reference_md5.h"

namespace mirovane::fileid {
namespace {

struct Rfc1321Case {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string digestOf(const std::string& bytes, int way) {
  Md5Digest digest;
  digest.begin();
  switch (way) {
    case 0:
      digest.addText(bytes);
      break;
    case 1:
      digest.addBytes(bytes);
      break;
    default:
      // One byte at a time crosses every internal block boundary.
      for (char c : bytes) {
        EXPECT_TRUE(digest.addMemory(&c, 1));
      }
  }
  digest.finish();
  return digest.resultText();
}

TEST(Md5Digest, Rfc1321SuiteThroughEveryWayOfAdding) {
  for (const Rfc1321Case& c : kRfc1321) {
    // With the empty input the bytewise way makes no add call at all, so begin followed by finish
    // must already give the digest of nothing.
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::string("input \"") + c.input + "\", way " + std::to_string(way));
      EXPECT_EQ(digestOf(c.input, way), c.digest);
    }
  }
}

TEST(Md5Digest, AgreesWithTheReferenceAcrossBlockBoundaries) {
  // Padding adds at least 9 bytes, one marker and eight of length: 55 + 9 fills one 64-byte block
  // exactly, 56 spills into a second, and 119 and 120 do the same one block later.
  for (std::size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 16384u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
    }
    SCOPED_TRACE(size);
    EXPECT_EQ(digestOf(bytes, 1), testing::referenceMd5(bytes));
  }
}

TEST(Md5Digest, ResultIsEmptyUntilFinishedAndAfterBegin) {
  Md5Digest digest;
  digest.begin();
  digest.addText("abc");
  EXPECT_EQ(digest.resultText(), "");
  digest.finish();
  EXPECT_EQ(digest.resultText(), "900150983cd24fb0d6963f7d28e17f72");
  digest.begin();
  EXPECT_EQ(digest.resultText(), "");
  digest.finish();
  // The digest of no bytes, which shows that begin dropped the earlier abc.
  EXPECT_EQ(digest.resultText(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Digest, CopyContinuesIndependently) {
  Md5Digest original;
  original.begin();
  original.addText("message ");
  // The 8 bytes so far fill no 64-byte block, so the copy has to carry the pending input as well
  // as the hash state.
  Md5Digest copy(original);
  original.addText("digest");
  copy.addText("in a copy");
  original.finish();
  copy.finish();
  EXPECT_EQ(original.resultText(), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(copy.resultText(), testing::referenceMd5("message in a copy"));

  Md5Digest finished(original);
  EXPECT_EQ(finished.resultText(), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace mirovane::fileid
