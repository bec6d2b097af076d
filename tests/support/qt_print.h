// Lets GoogleTest print QString values readably in failure messages.
#pragma once

#include <ostream>

#include <QString>

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
