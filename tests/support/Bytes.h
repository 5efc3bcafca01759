#pragma once

// Bytes as the relay sends and takes them: a message written out byte by byte, and its 16-bit
// values, little-endian.

#include <QByteArray>

#include <initializer_list>

namespace Quenvale::Testing {

// Each value is one byte (taken modulo 256).
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(quint8(v)));
    return out;
}

// A 16-bit value, low byte first.
inline QByteArray le16(int value)
{
    return bytes({value & 0xFF, (value >> 8) & 0xFF});
}

} // namespace Quenvale::Testing
