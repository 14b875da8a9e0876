#include "json_text.h"

#include <QCborArray>
#include <QCborMap>

#include <QScopeGuard>
#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Where SSE2 is not known to exist, the block loops below drop out and the unit-by-unit loops
// after them do the whole job with the same result.
#define NUVRA_JSON_SSE2 1
#ifdef _MSC_VER
#include <intrin.h>
#endif
#endif

namespace JsonText {

namespace {

// Marks an integer literal kept as written; only ever held in memory, never sent as CBOR.
constexpr QCborTag kNumberTextTag = QCborTag(0x4E554D54);

// Index of the lowest set bit, so 0b1000 gives 3. The mask must not be zero: neither intrinsic
// defines a result for it, which is why the callers test for zero first.
inline unsigned lowestBit(unsigned mask)
{
#ifdef _MSC_VER
    unsigned long bit;
    _BitScanForward(&bit, mask);
    return unsigned(bit);
#else
    return unsigned(__builtin_ctz(mask));
#endif
}

// From i: the first quote, backslash or control character (and, for writing, surrogate),
// or n. Eight units at a time where it can: note bodies are long strings.
template<bool alsoSurrogates>
qsizetype firstSpecialUnit(const char16_t *p, qsizetype i, qsizetype n)
{
#ifdef NUVRA_JSON_SSE2
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i lastControl = _mm_set1_epi16(0x1F);
    // Surrogates, 0xD800 to 0xDFFF, share their top five bits. Masking with 0xF800 turns each of
    // them into 0xD800, so one comparison finds both halves of a pair.
    const __m128i surrogateBits = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i zero = _mm_setzero_si128();
    while (i + 8 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Saturating v - 0x1F is zero exactly for the units 0x0000-0x001F.
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                                       _mm_cmpeq_epi16(_mm_subs_epu16(v, lastControl), zero));
        if constexpr (alsoSurrogates)
            special = _mm_or_si128(special, _mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate));
        // The byte mask has two bits per 16-bit unit, hence the division below: a quote in unit 3
        // sets bits 6 and 7, the lowest is 6, and 6 / 2 gives 3.
        const unsigned mask = unsigned(_mm_movemask_epi8(special));
        if (mask != 0)
            return i + lowestBit(mask) / 2;
        i += 8;
    }
#endif
    // Takes the last units, fewer than eight, that the block loop may not load without reading
    // past n.
    while (i < n) {
        const char16_t c = p[i];
        if (c < 0x20 || c == u'"' || c == u'\\' || (alsoSurrogates && c >= 0xD800 && c <= 0xDFFF))
            return i;
        ++i;
    }
    return i;
}

qsizetype plainRunEnd(const char16_t *p, qsizetype i, qsizetype n)
{
    return firstSpecialUnit<true>(p, i, n);
}

// A valid surrogate pair starts at i.
bool pairAt(const char16_t *p, qsizetype i, qsizetype n)
{
    // Expects i < n. A high half at the very end, or one followed by something other than a low
    // half, is no pair, so appendString escapes it.
    return p[i] >= 0xD800 && p[i] <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF;
}

// The escape written for a unit that needs one: a short form's letter, or 0 for \uXXXX.
char16_t shortEscape(char16_t c)
{
    // Zero is left for the other control characters and for lone surrogates. The slash has a short
    // form in JSON too, but it is never passed here, since it may stand unescaped.
    switch (c) {
    case u'"': return u'"';
    case u'\\': return u'\\';
    case u'\b': return u'b';
    case u'\t': return u't';
    case u'\n': return u'n';
    case u'\f': return u'f';
    case u'\r': return u'r';
    default: return 0;
    }
}

} // namespace

// Appends s as a quoted JSON string. Both passes walk the same runs with the same tests; if one is
// changed without the other, the measured length no longer fits what is written. s must not be a
// view into out, because the resize may move that buffer while p still points to the old one.
void appendString(QString &out, QStringView s)
{
    const char16_t *p = s.utf16();
    const qsizetype n = s.size();
    // First the length, so the text is written straight into its place in one go.
    qsizetype length = n + 2;
    for (qsizetype i = plainRunEnd(p, 0, n); i < n; i = plainRunEnd(p, i, n)) {
        if (pairAt(p, i, n)) {
            i += 2; // a valid pair stays as is
            continue;
        }
        length += shortEscape(p[i]) ? 1 : 5;
        ++i;
    }
    const qsizetype at = out.size();
    out.resize(at + length);
    // The write pointer is taken after the resize, as data() may then return a different buffer.
    char16_t *w = reinterpret_cast<char16_t *>(out.data()) + at;
    *w++ = u'"';
    qsizetype i = 0;
    while (i < n) {
        const qsizetype end = plainRunEnd(p, i, n);
        std::memcpy(w, p + i, size_t(end - i) * sizeof(char16_t));
        w += end - i;
        i = end;
        if (i >= n)
            break;
        if (pairAt(p, i, n)) {
            *w++ = p[i];
            *w++ = p[i + 1];
            i += 2;
            continue;
        }
        const char16_t c = p[i++];
        *w++ = u'\\';
        if (const char16_t letter = shortEscape(c)) {
            *w++ = letter;
            continue;
        }
        static const char hex[] = "0123456789abcdef";
        *w++ = u'u';
        *w++ = char16_t(hex[(c >> 12) & 0xF]);
        *w++ = char16_t(hex[(c >> 8) & 0xF]);
        *w++ = char16_t(hex[(c >> 4) & 0xF]);
        *w++ = char16_t(hex[c & 0xF]);
    }
    *w = u'"';
}

QString quoted(QStringView s)
{
    QString out;
    appendString(out, s);
    return out;
}

// Writes the key and its colon but no comma: separators between members are up to the caller.
void appendKey(QString &out, QStringView key)
{
    appendString(out, key);
    out += QLatin1Char(':');
}

namespace {

// Recursive parser with one cursor, m_i. A parse method starts with the cursor on the first
// character of its construct and leaves it just past the last one, without skipping the space that
// follows. The text is a view, so its owner must outlive the parser.
class Parser
{
public:
    Parser(QStringView text, LargeIntegers largeIntegers) : m_s(text), m_largeIntegers(largeIntegers) {}

    QCborValue parseDocument()
    {
        skipSpace();
        QCborValue v = parseValue(0);
        skipSpace();
        // A complete value followed by more text, such as "1 2", is refused here.
        if (m_i != m_s.size())
            fail("unexpected text after the value");
        return v;
    }

    // Bounds the recursion of parseValue, so deeply nested input ends in an error and not in an
    // exhausted stack. Reader applies the same limit to its own stack.
    static constexpr int kMaxDepth = 512;

    [[noreturn]] void fail(const char *what) const
    {
        throw FormatError(QStringLiteral("invalid JSON at offset %1: %2").arg(m_i).arg(QLatin1String(what)));
    }

    void skipSpace()
    {
        while (m_i < m_s.size()) {
            const char16_t c = m_s[m_i].unicode();
            if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t')
                break;
            ++m_i;
        }
    }

    bool consumeWord(QLatin1StringView word)
    {
        // Moves the cursor only on a match, so a failure reports the start of the word. What
        // follows is not looked at: in "truex" the x is left for the caller to refuse.
        if (m_s.mid(m_i).startsWith(word)) {
            m_i += word.size();
            return true;
        }
        return false;
    }

    QCborValue parseValue(int depth)
    {
        // The outermost value has depth 0 and each container adds one for what it holds, so depth
        // 512 still passes and 513 fails.
        if (depth > kMaxDepth)
            fail("nested too deeply");
        if (m_i >= m_s.size())
            fail("unexpected end");
        switch (m_s[m_i].unicode()) {
        case u'{': return parseObject(depth);
        case u'[': return parseArray(depth);
        case u'"': return QCborValue(parseString());
        case u't':
            if (consumeWord(QLatin1StringView("true")))
                return QCborValue(true);
            break;
        case u'f':
            if (consumeWord(QLatin1StringView("false")))
                return QCborValue(false);
            break;
        case u'n':
            if (consumeWord(QLatin1StringView("null")))
                return QCborValue(nullptr);
            break;
        default:
            // Digits and the minus sign come here along with characters that can start no value;
            // parseNumber refuses the latter because it finds no digit.
            return parseNumber();
        }
        fail("unexpected character");
    }

    QCborValue parseObject(int depth)
    {
        ++m_i; // {
        QCborMap map;
        skipSpace();
        if (m_i < m_s.size() && m_s[m_i] == u'}') {
            ++m_i;
            return map;
        }
        for (;;) {
            skipSpace();
            // Also catches a comma before the closing brace: after "{"a":1," the loop comes back
            // here and finds '}' where a key must stand.
            if (m_i >= m_s.size() || m_s[m_i] != u'"')
                fail("expected a key");
            const QString key = parseString();
            skipSpace();
            if (m_i >= m_s.size() || m_s[m_i] != u':')
                fail("expected ':'");
            ++m_i;
            skipSpace();
            QCborValue value = parseValue(depth + 1);
            map[key] = std::move(value); // a repeated key keeps its place, takes the last value
            skipSpace();
            if (m_i >= m_s.size())
                fail("unexpected end in an object");
            if (m_s[m_i] == u',') {
                ++m_i;
                continue;
            }
            if (m_s[m_i] == u'}') {
                ++m_i;
                return map;
            }
            fail("expected ',' or '}'");
        }
    }

    QCborValue parseArray(int depth)
    {
        ++m_i; // [
        QCborArray array;
        skipSpace();
        if (m_i < m_s.size() && m_s[m_i] == u']') {
            ++m_i;
            return array;
        }
        for (;;) {
            skipSpace();
            // A comma before the closing bracket fails in this call: ']' reaches parseNumber,
            // which reports an unexpected character. Reader::nextElement repeats that message for
            // the same input.
            array.append(parseValue(depth + 1));
            skipSpace();
            if (m_i >= m_s.size())
                fail("unexpected end in an array");
            if (m_s[m_i] == u',') {
                ++m_i;
                continue;
            }
            if (m_s[m_i] == u']') {
                ++m_i;
                return array;
            }
            fail("expected ',' or ']'");
        }
    }

    int hexDigit(char16_t c) const
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    // From i: the first quote, backslash or control character, or the end.
    qsizetype plainEnd(qsizetype i) const { return firstSpecialUnit<false>(m_s.utf16(), i, m_s.size()); }

    QString parseString()
    {
        ++m_i; // opening quote
        const qsizetype start = m_i;
        const qsizetype n = m_s.size();
        m_i = plainEnd(m_i);
        // The common case: the first special unit is already the closing quote, so the slice is
        // copied once and no decoding buffer is needed.
        if (m_i < n && m_s[m_i] == u'"') { // no escapes
            const QString s = m_s.mid(start, m_i - start).toString();
            ++m_i;
            return s;
        }
        // The text up to the closing quote bounds the decoded length: the string is
        // decoded straight into one buffer of that size.
        qsizetype end = m_i;
        // A backslash skips two units so that an escaped quote does not end the search. If the
        // text ends in a backslash, end overshoots by one, which the min below takes back.
        while (end < n && m_s[end] != u'"')
            end += m_s[end] == u'\\' ? 2 : 1;
        QString out(std::min(end, n) - start, Qt::Uninitialized);
        QChar *const first = out.data();
        QChar *w = first;
        auto copy = [&](qsizetype from, qsizetype to) {
            std::memcpy(static_cast<void *>(w), m_s.data() + from, size_t(to - from) * sizeof(QChar));
            w += to - from;
        };
        // The run before the first special unit was already scanned, so it goes over in one copy
        // and the loop starts at the special unit.
        copy(start, m_i);
        while (m_i < n) {
            const char16_t c = m_s[m_i].unicode();
            if (c == u'"') {
                ++m_i;
                // The buffer was sized for the raw text, so it is cut to what was written. For 800
                // decoded units the spare room may reach 800 / 8 + 32 = 132 before the string is
                // reallocated to fit.
                out.truncate(w - first);
                // Escapes leave room to spare; note bodies stay in memory.
                if (out.capacity() - out.size() > out.size() / 8 + 32)
                    out.squeeze();
                return out;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c != u'\\') {
                const qsizetype runStart = m_i;
                m_i = plainEnd(m_i);
                copy(runStart, m_i);
                continue;
            }
            *w++ = escapedChar();
        }
        fail("unterminated string");
    }

    // At a backslash: moves past the escape and returns what it stands for.
    QChar escapedChar()
    {
        ++m_i;
        if (m_i >= m_s.size())
            fail("unexpected end in a string");
        QChar c;
        switch (m_s[m_i].unicode()) {
        case u'"': c = u'"'; break;
        case u'\\': c = u'\\'; break;
        case u'/': c = u'/'; break;
        case u'b': c = u'\b'; break;
        case u'f': c = u'\f'; break;
        case u'n': c = u'\n'; break;
        case u'r': c = u'\r'; break;
        case u't': c = u'\t'; break;
        case u'u': {
            // The cursor is on the u, so the fourth digit is at m_i + 4 and must lie inside the
            // text.
            if (m_i + 4 >= m_s.size())
                fail("short \\u escape");
            int code = 0;
            for (int k = 1; k <= 4; ++k) {
                const int d = hexDigit(m_s[m_i + k].unicode());
                if (d < 0)
                    fail("bad \\u escape");
                code = code * 16 + d;
            }
            c = QChar(char16_t(code));
            // Stops on the last hex digit; the shared increment after the switch then steps past
            // it, as it does past a one-letter escape.
            m_i += 4;
            break;
        }
        default:
            fail("unknown escape");
        }
        ++m_i;
        return c;
    }

    QCborValue parseNumber()
    {
        const qsizetype start = m_i;
        // Cleared by a fraction or an exponent, even if the value is whole: 5 becomes an integer
        // value, 5.0 and 5e0 become doubles.
        bool integral = true;
        if (m_i < m_s.size() && m_s[m_i] == u'-')
            ++m_i;
        auto digits = [&] {
            const qsizetype from = m_i;
            while (m_i < m_s.size() && m_s[m_i] >= u'0' && m_s[m_i] <= u'9')
                ++m_i;
            return m_i - from;
        };
        const qsizetype intStart = m_i;
        const qsizetype intDigits = digits();
        if (intDigits == 0)
            fail("unexpected character");
        // Counted from after the sign, so -01 is refused like 01, while 0, -0 and 0.5 pass.
        if (intDigits > 1 && m_s[intStart] == u'0')
            fail("leading zero in a number");
        if (m_i < m_s.size() && m_s[m_i] == u'.') {
            integral = false;
            ++m_i;
            if (digits() == 0)
                fail("digits expected after '.'");
        }
        if (m_i < m_s.size() && (m_s[m_i] == u'e' || m_s[m_i] == u'E')) {
            integral = false;
            ++m_i;
            if (m_i < m_s.size() && (m_s[m_i] == u'+' || m_s[m_i] == u'-'))
                ++m_i;
            if (digits() == 0)
                fail("digits expected in the exponent");
        }
        const QString token = m_s.mid(start, m_i - start).toString();
        bool ok = false;
        if (integral) {
            // Fails for integers outside 64 bits. 9223372036854775807 still fits; one more does
            // not and is then either kept as its digits under the tag or falls through to the
            // double below, depending on m_largeIntegers.
            const qlonglong n = token.toLongLong(&ok);
            if (ok)
                return QCborValue(qint64(n));
            if (m_largeIntegers == LargeIntegers::AsWritten)
                return QCborValue(kNumberTextTag, QCborValue(token));
        }
        const double d = token.toDouble(&ok);
        if (!ok && !std::isinf(d))
            fail("bad number");
        return QCborValue(d);
    }

    QStringView m_s;
    LargeIntegers m_largeIntegers;
    qsizetype m_i = 0;
};

} // namespace

// Reader keeps its state in the parser itself, so a value read whole and a container walked step
// by step move the same cursor and raise the same errors.
struct Reader::Impl : Parser
{
    using Parser::Parser;
    // Per array or object entered: whether its first element or member was read.
    std::vector<bool> started;
};

// The text is held as a view and must outlive the reader. Integers too large for 64 bits come out
// as doubles on this route.
Reader::Reader(QStringView text) : d(std::make_unique<Impl>(text, LargeIntegers::AsDouble)) {}
// Defined here because destroying the owned Impl needs its full type.
Reader::~Reader() = default;

// Tells the kind from the first character alone and, apart from skipping space, does not move. A
// Kind::True may still turn out to be a misspelt word, and Kind::Number stands for whatever is
// left over; the read that follows finds the fault.
Reader::Kind Reader::peek()
{
    d->skipSpace();
    if (d->m_i >= d->m_s.size())
        d->fail("unexpected end");
    switch (d->m_s[d->m_i].unicode()) {
    case u'{': return Kind::Object;
    case u'[': return Kind::Array;
    case u'"': return Kind::String;
    case u't': return Kind::True;
    case u'f': return Kind::False;
    case u'n': return Kind::Null;
    default: return Kind::Number;
    }
}

void Reader::beginArray()
{
    if (peek() != Kind::Array)
        d->fail("expected an array");
    // The number of open levels is the depth this array would have in parseValue, so both routes
    // stop at the same nesting.
    if (qsizetype(d->started.size()) > Parser::kMaxDepth)
        d->fail("nested too deeply");
    ++d->m_i;
    d->started.push_back(false);
}

// Opens an array level without reading a '['. It counts as started, so the next nextElement call
// expects a ',' or the closing ']' and not a first element.
void Reader::resumeArray()
{
    if (qsizetype(d->started.size()) > Parser::kMaxDepth)
        d->fail("nested too deeply");
    d->started.push_back(true);
}

qsizetype Reader::position() const
{
    return d->m_i;
}

// Returns true with the cursor before an element, which the caller must read before calling again,
// or false after closing the level. Needs an open array level, since it looks at the top of the
// stack.
bool Reader::nextElement()
{
    d->skipSpace();
    if (d->m_i < d->m_s.size() && d->m_s[d->m_i] == u']' ) {
        ++d->m_i;
        d->started.pop_back();
        return false;
    }
    // No comma is due before the first element. At the end of the text that case still returns
    // true, and the read that follows reports the unexpected end, as parseValue would.
    if (d->started.back()) {
        if (d->m_i >= d->m_s.size())
            d->fail("unexpected end in an array");
        if (d->m_s[d->m_i] != u',')
            d->fail("expected ',' or ']'");
        ++d->m_i;
        d->skipSpace();
        // Refuses "[1,]" here, because the caller would otherwise be told that an element follows.
        if (d->m_i < d->m_s.size() && d->m_s[d->m_i] == u']')
            d->fail("unexpected character");
    }
    d->started.back() = true;
    return true;
}

void Reader::beginObject()
{
    if (peek() != Kind::Object)
        d->fail("expected an object");
    if (qsizetype(d->started.size()) > Parser::kMaxDepth)
        d->fail("nested too deeply");
    ++d->m_i;
    d->started.push_back(false);
}

// Returns true with the cursor just past the colon. The caller must then read or skip the value,
// since the next call expects a ',' or '}' there. False means the object is closed and its level
// is gone.
bool Reader::nextMember(QString &key)
{
    d->skipSpace();
    if (d->m_i >= d->m_s.size())
        d->fail(d->started.back() ? "unexpected end in an object" : "expected a key");
    // Needs no open first member, so "{}" ends here at once. After a comma this test is not made
    // again, and "{"a":1,}" fails on the missing key.
    if (d->m_s[d->m_i] == u'}') {
        ++d->m_i;
        d->started.pop_back();
        return false;
    }
    if (d->started.back()) {
        if (d->m_s[d->m_i] != u',')
            d->fail("expected ',' or '}'");
        ++d->m_i;
        d->skipSpace();
    }
    if (d->m_i >= d->m_s.size() || d->m_s[d->m_i] != u'"')
        d->fail("expected a key");
    key = d->parseString();
    d->skipSpace();
    if (d->m_i >= d->m_s.size() || d->m_s[d->m_i] != u':')
        d->fail("expected ':'");
    ++d->m_i;
    d->started.back() = true;
    return true;
}

QString Reader::readString()
{
    if (peek() != Kind::String)
        d->fail("expected a string");
    return d->parseString();
}

QCborValue Reader::readValue()
{
    d->skipSpace();
    // Passing the number of open levels as the depth makes the nesting limit count the containers
    // entered step by step together with those inside this value.
    return d->parseValue(int(d->started.size()));
}

// Without this call, text after the last value read goes unnoticed.
void Reader::finish()
{
    d->skipSpace();
    if (d->m_i != d->m_s.size())
        d->fail("unexpected text after the value");
}

QCborValue parse(QStringView text, LargeIntegers largeIntegers)
{
    return Parser(text, largeIntegers).parseDocument();
}

namespace {

// The top-level object of a UTF-8 text, scanned byte by byte. Member values other than
// large strings are decoded and parsed on their own, at the depth they have in the whole.
class MemberScanner
{
public:
    MemberScanner(const QByteArray &bytes, qsizetype checkInTwoAbove)
        : m_bytes(bytes), m_p(bytes.constData()), m_n(bytes.size()), m_checkInTwoAbove(checkInTwoAbove)
    {
    }

    QList<Member> members(qsizetype keepEscapedAbove)
    {
        QList<Member> out;
        if (m_n >= 3 && uchar(m_p[0]) == 0xEF && uchar(m_p[1]) == 0xBB && uchar(m_p[2]) == 0xBF)
            m_i = 3;
        skipSpace();
        if (m_i >= m_n || m_p[m_i] != '{')
            fail("not a JSON object");
        ++m_i;
        skipSpace();
        if (m_i < m_n && m_p[m_i] == '}') {
            ++m_i;
        } else {
            for (;;) {
                skipSpace();
                if (m_i >= m_n || m_p[m_i] != '"')
                    fail("expected a key");
                Member member;
                const qsizetype keyStart = m_i;
                checkString();
                member.key = parsed(keyStart, m_i).toString();
                skipSpace();
                if (m_i >= m_n || m_p[m_i] != ':')
                    fail("expected ':'");
                ++m_i;
                skipSpace();
                const qsizetype valueStart = m_i;
                if (m_i < m_n && m_p[m_i] == '"') {
                    const qsizetype close = checkString();
                    const qsizetype length = close - (valueStart + 1);
                    if (length > keepEscapedAbove) {
                        const QByteArrayView slice(m_p + valueStart + 1, length);
                        if (!isValidUtf8(slice))
                            failAt(valueStart, "not valid UTF-8");
                        member.source = m_bytes;
                        member.from = valueStart + 1;
                        member.length = length;
                        member.isEscaped = true;
                    } else {
                        member.value = parsed(valueStart, m_i);
                    }
                } else {
                    skipValue();
                    member.value = parsed(valueStart, m_i);
                }
                out.append(std::move(member));
                skipSpace();
                if (m_i >= m_n)
                    fail("unexpected end in an object");
                if (m_p[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                if (m_p[m_i] == '}') {
                    ++m_i;
                    break;
                }
                fail("expected ',' or '}'");
            }
        }
        skipSpace();
        if (m_i != m_n)
            fail("unexpected text after the value");
        return out;
    }

private:
    [[noreturn]] void failAt(qsizetype at, const char *what) const
    {
        throw FormatError(QStringLiteral("invalid JSON at byte %1: %2").arg(at).arg(QLatin1String(what)));
    }
    // Positions here are bytes of the whole input, while the parser's own messages count UTF-16
    // units.
    [[noreturn]] void fail(const char *what) const { failAt(m_i, what); }

    void skipSpace()
    {
        while (m_i < m_n && (m_p[m_i] == ' ' || m_p[m_i] == '\n' || m_p[m_i] == '\r' || m_p[m_i] == '\t'))
            ++m_i;
    }

    static bool isHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // Moves to the next byte of a string that needs a look (a quote, a backslash or a
    // control character), or to the end. Sixteen bytes at a time: the note lists are
    // tens of megabytes of one string, and the window waits for this scan.
    void skipPlainBytes()
    {
#ifdef NUVRA_JSON_SSE2
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        while (m_i + 16 <= m_n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p + m_i));
            // min(v, 0x1F) == v exactly for the bytes 0x00-0x1F
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v));
            const unsigned mask = unsigned(_mm_movemask_epi8(special));
            if (mask != 0) {
#ifdef _MSC_VER
                unsigned long bit;
                _BitScanForward(&bit, mask);
                m_i += qsizetype(bit);
#else
                m_i += __builtin_ctz(mask);
#endif
                return;
            }
            m_i += 16;
        }
#endif
        while (m_i < m_n) {
            const uchar c = uchar(m_p[m_i]);
            if (c == '"' || c == '\\' || c < 0x20)
                return;
            ++m_i;
        }
    }

    static bool isEscapeLetter(char c)
    {
        switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u':
            return true;
        default:
            return false;
        }
    }

    // Inside a string, from m_i: checks sixteen bytes at a time, escapes included (the
    // stored notes are a string with an escape every few bytes), and returns the position
    // of the closing quote. Anything else (a control character, a bad escape, the end
    // near) returns -1 with m_i at a place the byte-wise check goes on from, so it finds
    // and reports any fault exactly as before.
    //
    // With a limit: stops as the block at the limit would begin (kReachedLimit), telling
    // whether the byte there is escaped; carried says so of the first block's first byte.
    static constexpr qsizetype kReachedLimit = -2;
    qsizetype checkStringInBlocks(unsigned carried = 0, qsizetype limit = -1, unsigned *carriedAtLimit = nullptr)
    {
#ifdef NUVRA_JSON_SSE2
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i lastControl = _mm_set1_epi8(0x1F);
        // carried, 1: the first byte of the block is escaped by the one before.
        // Room after the block for an escape's letter and four hex digits.
        while (m_i + 16 + 5 <= m_n) {
            if (limit >= 0 && m_i >= limit) {
                *carriedAtLimit = carried;
                return kReachedLimit;
            }
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_p + m_i));
            const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
            const unsigned slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
            const unsigned controls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v)));
            unsigned escaped = carried;
            unsigned look = quotes | slashes;
            while (look != 0) {
                const unsigned k = lowestBit(look);
                look &= look - 1;
                const unsigned bit = 1u << k;
                if (escaped & bit)
                    continue;
                if (quotes & bit) {
                    if (controls & (bit - 1))
                        return giveUp(carried);
                    return m_i + k;
                }
                const char letter = m_p[m_i + k + 1];
                if (!isEscapeLetter(letter))
                    return giveUp(carried);
                if (letter == 'u') {
                    for (int h = 2; h <= 5; ++h) {
                        if (!isHex(m_p[m_i + k + h]))
                            return giveUp(carried);
                    }
                }
                escaped |= bit << 1; // bit 16 carries into the next block
            }
            if (controls)
                return giveUp(carried);
            carried = (escaped >> 16) & 1u;
            m_i += 16;
        }
        return giveUp(carried);
#else
        Q_UNUSED(carried);
        Q_UNUSED(limit);
        Q_UNUSED(carriedAtLimit);
        return -1;
#endif
    }

    // A long string checked by two threads. Most strings end soon, so a first stretch is
    // checked alone; past it, this thread goes on up to a block edge near the middle of
    // what is left while a second one checks from there. The byte at the edge is escaped
    // exactly when an odd run of backslashes ends before it, which the first half confirms
    // when it gets there. Anything else (no thread, a fault or an unsure end in either
    // half) gives -1 with m_i unmoved, and the one-thread check runs: its results and
    // errors stand. When only the second half stopped short of the end (near the file's end
    // the blocks give way to the byte-wise check), kGoOnBytewise leaves m_i where that check
    // goes on, everything before it being checked.
    static constexpr qsizetype kGoOnBytewise = -3;
    qsizetype checkStringInTwo()
    {
        const qsizetype start = m_i;
        auto restart = qScopeGuard([this, start] { m_i = start; });
        unsigned carried = 0;
        const qsizetype probe = start + std::min<qsizetype>(64 * 1024, m_checkInTwoAbove) / 16 * 16;
        const qsizetype early = checkStringInBlocks(0, probe, &carried);
        if (early != kReachedLimit)
            return early; // closed in the first stretch, or -1
        const qsizetype split = m_i + (m_n - m_i) / 32 * 16;
        if (split <= m_i)
            return -1;
        qsizetype run = 0;
        while (split - run - 1 >= start && m_p[split - run - 1] == '\\')
            ++run;
        const unsigned escapedAtSplit = unsigned(run % 2);
        MemberScanner second(*this);
        second.m_i = split;
        qsizetype tail = -1;
        std::thread worker;
        try {
            worker = std::thread([&] { tail = second.checkStringInBlocks(escapedAtSplit); });
        } catch (const std::system_error &) {
            return -1;
        }
        unsigned carriedAtSplit = 0;
        const qsizetype head = checkStringInBlocks(carried, split, &carriedAtSplit);
        worker.join();
        if (head >= 0)
            return head; // the string closed before the middle
        if (head != kReachedLimit || carriedAtSplit != escapedAtSplit)
            return -1;
        if (tail >= 0)
            return tail;
        restart.dismiss();
        m_i = second.m_i;
        return kGoOnBytewise;
    }

    // A long value's UTF-8 checked in two halves at once, split where a character starts.
    bool isValidUtf8(QByteArrayView bytes) const
    {
        if (bytes.size() <= m_checkInTwoAbove)
            return bytes.isValidUtf8();
        qsizetype split = bytes.size() / 2;
        for (int i = 0; i < 4 && split < bytes.size() && (uchar(bytes[split]) & 0xC0) == 0x80; ++i)
            ++split;
        if (split >= bytes.size() || (uchar(bytes[split]) & 0xC0) == 0x80)
            return bytes.isValidUtf8(); // no character starts there: not UTF-8 anyway
        bool tail = false;
        std::thread worker;
        try {
            worker = std::thread([&] { tail = bytes.sliced(split).isValidUtf8(); });
        } catch (const std::system_error &) {
            return bytes.isValidUtf8();
        }
        const bool head = bytes.first(split).isValidUtf8();
        worker.join();
        return head && tail;
    }

    // The byte-wise check goes on from the backslash of an escape cut by the block edge.
    qsizetype giveUp(unsigned carried)
    {
        // The block starts at the escape's letter when carried is 1. Stepping back to the
        // backslash keeps the byte-wise loop from reading an escaped quote as the closing one.
        m_i -= qsizetype(carried);
        return -1;
    }

    // At an opening quote: checks the string's escapes and control characters as the
    // parser would, moves past it and returns the position of its closing quote.
    qsizetype checkString()
    {
        ++m_i;
        bool blocksChecked = false;
        if (m_n - m_i > m_checkInTwoAbove) {
            const qsizetype closing = checkStringInTwo();
            if (closing >= 0) {
                m_i = closing + 1;
                return closing;
            }
            blocksChecked = closing == kGoOnBytewise;
        }
        if (!blocksChecked) {
            if (const qsizetype closing = checkStringInBlocks(); closing >= 0) {
                m_i = closing + 1;
                return closing;
            }
        }
        for (;;) {
            skipPlainBytes();
            if (m_i >= m_n)
                fail("unterminated string");
            const uchar c = uchar(m_p[m_i]);
            if (c == '"')
                return m_i++;
            if (c < 0x20)
                fail("control character in a string");
            ++m_i; // a backslash
            if (m_i >= m_n)
                fail("unexpected end in a string");
            switch (m_p[m_i]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                ++m_i;
                break;
            case 'u':
                if (m_i + 4 >= m_n || !isHex(m_p[m_i + 1]) || !isHex(m_p[m_i + 2]) || !isHex(m_p[m_i + 3])
                    || !isHex(m_p[m_i + 4]))
                    fail("bad \\u escape");
                m_i += 5;
                break;
            default:
                fail("unknown escape");
            }
        }
    }

    // Moves past a value that is not a string: brackets are matched (strings inside
    // skipped), anything else runs to the next delimiter. Its parse checks the rest.
    void skipValue()
    {
        // Braces and brackets share one counter, so "[}" counts as closed here; parsing the slice
        // then refuses it.
        int depth = 0;
        while (m_i < m_n) {
            const char c = m_p[m_i];
            if (c == '"') {
                checkString();
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // This bracket closes the enclosing object, so it is left unread. If no value came
                // before it, the slice is empty and its parse reports an unexpected end.
                if (depth == 0)
                    return;
                if (--depth == 0) {
                    ++m_i;
                    return;
                }
            } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
                // Commas and spaces end a value only outside brackets; within them they belong to
                // the value.
                return;
            }
            ++m_i;
        }
    }

    // The value between two positions, decoded and parsed at the depth of a member.
    QCborValue parsed(qsizetype from, qsizetype to) const
    {
        // Stateless makes a sequence cut off at the end of the slice an error. ConvertInitialBom
        // keeps a byte order mark in front of a value as a character, so the parser refuses it
        // where the decoder would otherwise drop it.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // The decoding happens on conversion to QString, so hasError must be asked after this line
        // and the result must not be held as auto.
        const QString text = decoder(QByteArrayView(m_p + from, to - from));
        if (decoder.hasError())
            failAt(from, "not valid UTF-8");
        Parser parser(text, LargeIntegers::AsDouble);
        parser.skipSpace();
        QCborValue value;
        try {
            // Depth 1, because the object around it has depth 0; the nesting limit is thus the
            // same as for parsing the whole text.
            value = parser.parseValue(1);
        } catch (const FormatError &e) {
            // The inner message counts from the start of the slice, so the slice's byte position
            // is put in front of it.
            throw FormatError(QStringLiteral("invalid JSON in the value at byte %1: %2").arg(from).arg(e.message()));
        }
        // Catches what skipValue ran over up to the delimiter, such as the x in truex.
        if (parser.m_i != parser.m_s.size())
            failAt(from, "unexpected text in a value");
        return value;
    }

    const QByteArray &m_bytes;
    const char *m_p;
    qsizetype m_n;
    qsizetype m_checkInTwoAbove;
    qsizetype m_i = 0;
};

} // namespace

QList<Member> parseMembers(const QByteArray &utf8, qsizetype keepEscapedAbove, qsizetype checkInTwoAbove)
{
    return MemberScanner(utf8, checkInTwoAbove).members(keepEscapedAbove);
}

namespace {

// Copies ASCII bytes to UTF-16 up to the first backslash or non-ASCII byte (or the end);
// returns how many it copied. Sixteen at a time where it can: the stored note lists are
// tens of megabytes of mostly ASCII between short escapes.
inline qsizetype widenPlainAscii(const char *p, qsizetype n, QChar *w)
{
    qsizetype i = 0;
#ifdef NUVRA_JSON_SSE2
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    // Stores sixteen units even when fewer count. The surplus lies inside the output and is
    // overwritten by later writes or cut off by the final truncate.
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // The output has room for sixteen more: UTF-16 never takes more units than UTF-8 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + i + 8), _mm_unpackhi_epi8(v, zero));
        // The sign bit marks non-ASCII bytes.
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), v)));
        if (mask != 0)
            return i + lowestBit(mask);
        i += 16;
    }
#endif
    while (i < n) {
        const uchar c = uchar(p[i]);
        if (c == '\\' || c >= 0x80)
            return i;
        // Widening a byte below 0x80 gives its UTF-16 unit directly, so this path needs no
        // decoder.
        w[i] = QChar(c);
        ++i;
    }
    return i;
}

} // namespace

QString unescape(QByteArrayView utf8)
{
    QString out(utf8.size(), Qt::Uninitialized);
    unescapeInto(utf8, out);
    return out;
}

// Replaces the content of out with the decoded text; utf8 is the inside of a JSON string, without
// its quotes. When it throws, out is left at full length with partly written content.
void unescapeInto(QByteArrayView utf8, QString &out)
{
    // Decoded straight into one buffer: UTF-16 never needs more units than UTF-8 has bytes.
    out.resize(utf8.size());
    QChar *w = out.data();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const char *p = utf8.data();
    const qsizetype n = utf8.size();
    // Builds the error without throwing it, so the throw stands at each place of use.
    auto bad = [](const char *what) { return FormatError(QStringLiteral("invalid escaped text: %1").arg(QLatin1String(what))); };
    qsizetype i = 0;
    while (i < n) {
        const qsizetype plain = widenPlainAscii(p + i, n - i, w);
        w += plain;
        i += plain;
        if (i >= n)
            break;
        if (uchar(p[i]) >= 0x80) {
            // A run of non-ASCII bytes holds whole characters (no ASCII byte is part of a
            // multi-byte one), so it is decoded on its own.
            qsizetype end = i + 1;
            while (end < n && uchar(p[end]) >= 0x80)
                ++end;
            // Returns the position after the last unit written: the two bytes of é advance w by
            // one, the four bytes of an emoji by two.
            w = decoder.appendToBuffer(w, QByteArrayView(p + i, end - i));
            i = end;
            continue;
        }
        // Moves from the backslash to its letter.
        if (++i >= n)
            throw bad("ends in a backslash");
        switch (p[i]) {
        case '"': *w++ = u'"'; break;
        case '\\': *w++ = u'\\'; break;
        case '/': *w++ = u'/'; break;
        case 'b': *w++ = u'\b'; break;
        case 'f': *w++ = u'\f'; break;
        case 'n': *w++ = u'\n'; break;
        case 'r': *w++ = u'\r'; break;
        case 't': *w++ = u'\t'; break;
        case 'u': {
            if (i + 4 >= n)
                throw bad("short \\u escape");
            char16_t code = 0;
            for (int k = 1; k <= 4; ++k) {
                const char c = p[i + k];
                const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0)
                    throw bad("bad \\u escape");
                code = char16_t(code * 16 + d);
            }
            *w++ = QChar(code);
            // Leaves i on the last hex digit, and the increment after the switch completes the
            // step.
            i += 4;
            break;
        }
        default:
            throw bad("unknown escape");
        }
        ++i;
    }
    // Asked once after the loop, for the non-ASCII runs together.
    if (decoder.hasError())
        throw bad("not valid UTF-8");
    out.truncate(w - out.constData());
}

// Appends compact JSON, calling itself for arrays and maps. Types without a JSON form, and numbers
// that are not finite, are written as null.
void appendValue(QString &out, const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::False: out += QLatin1String("false"); break;
    case QCborValue::True: out += QLatin1String("true"); break;
    case QCborValue::Integer: out += QString::number(value.toInteger()); break;
    case QCborValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d)) {
            // Seventeen digits identify a double exactly, so this text is a valid fallback. The
            // loop tries fewer first: 0.1 is done at precision 1 and 0.25 at precision 2.
            QString text = QString::number(d, 'g', 17);
            // Shortest text that reads back as the same number; keep it a non-integer.
            for (int precision = 1; precision <= 17; ++precision) {
                const QString candidate = QString::number(d, 'g', precision);
                if (candidate.toDouble() == d) {
                    text = candidate;
                    break;
                }
            }
            // Without this, 2.0 would be written as 2 and read back as an integer value. A text
            // such as 1e+22 already reads as a double and stays as it is.
            if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
                text += QLatin1String(".0");
            out += text;
        } else {
            out += QLatin1String("null");
        }
        break;
    }
    case QCborValue::String: appendString(out, value.toString()); break;
    case QCborValue::Array: {
        out += QLatin1Char('[');
        const QCborArray a = value.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            appendValue(out, a.at(i));
        }
        out += QLatin1Char(']');
        break;
    }
    case QCborValue::Map: {
        out += QLatin1Char('{');
        const QCborMap m = value.toMap();
        bool first = true;
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            appendKey(out, it.key().toString());
            appendValue(out, it.value());
        }
        out += QLatin1Char('}');
        break;
    }
    case QCborValue::Tag:
        // An integer beyond 64 bits that the parser kept as written: its digits go out unquoted
        // and unchanged. Other tagged values become null.
        if (value.tag() == kNumberTextTag && value.taggedValue().isString()) {
            out += value.taggedValue().toString();
            break;
        }
        out += QLatin1String("null");
        break;
    default: out += QLatin1String("null"); break;
    }
}

} // namespace JsonText
