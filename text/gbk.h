// GBK (code page 936) text: conversion to and from UTF-8, byte search that only matches at
// character starts, and cutting a text to a byte width without splitting a character.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane::text {

// UTF-8 -> GBK. nullopt when the input is not valid UTF-8 or holds a character GBK cannot
// represent; nothing is ever replaced or dropped silently.
std::optional<std::string> utf8ToGbk(std::string_view utf8);

// GBK -> UTF-8. 0x80 is the euro sign. nullopt when the bytes are not valid GBK.
std::optional<std::string> gbkToUtf8(std::string_view gbk);

// True when b starts a two-byte GBK character (0x81..0xFE); 0x80 is a one-byte character.
constexpr bool isLeadByte(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

// Position of the first occurrence of needle in haystack that begins at a character start,
// or npos. The walk treats every byte of 0x80 or above as the first of two bytes, as the
// stored tag strings have always been searched. An empty needle is found at 0 in every
// non-empty haystack and nowhere in an empty one.
std::size_t findAtCharStart(std::string_view haystack, std::string_view needle);
inline bool containsAtCharStart(std::string_view haystack, std::string_view needle) {
  return findAtCharStart(haystack, needle) != std::string_view::npos;
}

// The longest prefix of gbk that is at most width bytes and does not end inside a two-byte
// character.
std::string_view cutToWidth(std::string_view gbk, std::size_t width);

}  // namespace mirovane::text
