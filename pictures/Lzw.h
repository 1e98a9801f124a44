// LZW as GIF codes it: codes of 1 + minSize to 12 bits, least significant bit
// first, carried in sub-blocks of at most 255 bytes up to an empty one. The
// dictionary starts with the 2^minSize single indices, a clear code and an
// end code; it is never reset but by a clear code, and once full it keeps
// its 4096 strings.
#pragma once

#include <QByteArrayView>

#include <array>

namespace vantile::pictures {

class LzwDecoder {
public:
    // Decodes the sub-blocks that start at `data`; `minSize` from 1 to 11.
    LzwDecoder(QByteArrayView data, int minSize);

    // Writes up to `count` indices to `out` and gives how many it wrote:
    // fewer once the data ends, at the end code, and at a code that is not
    // yet defined, after which it writes nothing more.
    qsizetype read(uchar* out, qsizetype count);

private:
    static constexpr int MaxCodes = 4096;

    int nextCode(); // the next code of m_size bits; -1 when the data has ended
    bool expand(int code); // pushes the string of `code`; false for an undefined code

    const uchar* m_d;
    qsizetype m_n;
    qsizetype m_p = 0;
    int m_left = 0; // bytes left in the current sub-block
    quint32 m_acc = 0;
    int m_bits = 0;

    int m_minSize;
    int m_clear, m_end;
    int m_size;           // bits in a code now
    int m_next;           // the code the next string is given
    int m_prev = -1;      // the code before, -1 after a clear code
    bool m_done = false;  // the data ended or broke
    std::array<quint16, MaxCodes> m_prefix{}, m_first{};
    std::array<uchar, MaxCodes> m_suffix{};
    std::array<uchar, MaxCodes + 1> m_stack{}; // a string, back to front
    int m_sp = 0;         // indices on the stack still to be written
};

} // namespace vantile::pictures
