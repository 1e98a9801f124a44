/*
 * Unpacks GIF's LZW codes into indices, in pieces of whatever size the caller asks for. read()
 * empties a stack of pending indices first; once that is empty it takes a code from nextCode() and
 * has expand() push its string, so a string cut by a full output resumes in the next call. Strings
 * are stored as links, each entry holding its prefix code, last index and first index.
 */
#include "pictures/Lzw.h"

namespace vantile::pictures {

LzwDecoder::LzwDecoder(QByteArrayView data, int minSize)
    : m_d(reinterpret_cast<const uchar*>(data.data())),
      m_n(data.size()),
      m_minSize(minSize),
      m_clear(1 << minSize),
      m_end(m_clear + 1),
      m_size(minSize + 1),
      m_next(m_clear + 2)
{
    for (int i = 0; i < m_clear; ++i) {
        m_suffix[size_t(i)] = uchar(i);
        m_first[size_t(i)] = quint16(i);
    }
}

int LzwDecoder::nextCode()
{
    // At most 11 bits are left when a byte is added, so m_acc holds 19 at most. Codes may straddle
    // sub-blocks.
    while (m_bits < m_size) {
        if (m_left == 0) {
            if (m_p >= m_n || m_d[m_p] == 0)
                return -1;
            m_left = m_d[m_p++];
        }
        if (m_p >= m_n)
            return -1;
        m_acc |= quint32(m_d[m_p++]) << m_bits;
        m_bits += 8;
        --m_left;
    }
    const int code = int(m_acc & ((1u << m_size) - 1));
    m_acc >>= m_size;
    m_bits -= m_size;
    return code;
}

bool LzwDecoder::expand(int code)
{
    if (m_prev < 0) {
        if (code >= m_clear)
            return false; // a string before any was defined
        m_stack[0] = uchar(code);
        m_sp = 1;
        m_prev = code;
        return true;
    }
    if (code > m_next || (code == m_next && m_next >= MaxCodes))
        return false; // a code not yet defined
    // The string of `code` (for the code being defined: the previous string
    // and its own first index), pushed back to front.
    int c = code;
    // With minSize 2, the codes 4 (clear), 1, 6 reach this: 6 is m_next, so the previous string 1
    // gains its own first index and gives 1 1.
    if (code == m_next) {
        m_stack[size_t(m_sp++)] = uchar(m_first[size_t(m_prev)]);
        c = m_prev;
    }
    // An entry's prefix is a smaller code than its own, so the walk ends at a single index and
    // cannot outgrow m_stack.
    while (c >= m_clear) {
        m_stack[size_t(m_sp++)] = m_suffix[size_t(c)];
        c = m_prefix[size_t(c)];
    }
    m_stack[size_t(m_sp++)] = uchar(c);
    if (m_next < MaxCodes) {
        m_prefix[size_t(m_next)] = quint16(m_prev);
        m_suffix[size_t(m_next)] = uchar(c);
        m_first[size_t(m_next)] = m_first[size_t(m_prev)];
        ++m_next;
        if (m_next == (1 << m_size) && m_size < 12)
            ++m_size;
    }
    m_prev = code;
    return true;
}

qsizetype LzwDecoder::read(uchar* out, qsizetype count)
{
    qsizetype written = 0;
    while (written < count) {
        if (m_sp > 0) {
            out[written++] = m_stack[size_t(--m_sp)];
            continue;
        }
        if (m_done)
            break;
        const int code = nextCode();
        if (code < 0 || code == m_end) {
            m_done = true;
            break;
        }
        // Old entries need no wiping, since expand() refuses codes above m_next.
        if (code == m_clear) {
            m_size = m_minSize + 1;
            m_next = m_clear + 2;
            m_prev = -1;
            continue;
        }
        if (!expand(code)) {
            m_done = true;
            break;
        }
    }
    return written;
}

} // namespace vantile::pictures
