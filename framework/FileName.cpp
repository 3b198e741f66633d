/*
 * Converts file names between raw bytes and QString so that bytes which are not valid UTF-8
 * survive the round trip. Decoding turns each such byte into a lone low surrogate, and encoding
 * turns that back into the byte. The display form puts replacement characters there instead, so it
 * cannot be used to reach the file again.
 */
#include "framework/FileName.h"

namespace {

constexpr char16_t kStrayBase = 0xDC00;  // + a byte of 0x80 to 0xFF

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at`, and its code point; 0 when there is none.
int DecodeOne(const QByteArray& bytes, qsizetype at, char32_t& code) {
  const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes[at + i]); };
  // `at` must lie inside the array, as this byte is read before any length check.
  const unsigned char lead = b(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // Leads C0, C1 and F5 upwards keep length 0. The narrowed second byte shuts out overlong forms
  // (E0, F0), surrogates (ED) and codes above U+10FFFF (F4). Were ED B2 80 accepted, it would
  // become U+DC80 and be encoded back as the single byte 80.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  if (length == 0 || bytes.size() - at < length || b(1) < low || b(1) > high) return 0;
  // The mask keeps the lead's payload bits, 0x0F for length 3. E4 B8 AD goes from 4 to 0x138 to
  // 0x4E2D.
  code = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if (!IsContinuation(b(i))) return 0;
    code = code << 6 | (b(i) & 0x3F);
  }
  return length;
}

void AppendUtf8(QByteArray& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[length] | c >> (6 * (length - 1)));
  for (int i = length - 2; i >= 0; --i) out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

bool IsStray(char16_t unit) { return unit >= kStrayBase + 0x80 && unit <= kStrayBase + 0xFF; }

}  // namespace

QString AfxDecodeFileName(const QByteArray& bytes) {
  QString name;
  name.reserve(bytes.size());
  for (qsizetype at = 0; at < bytes.size();) {
    char32_t code = 0;
    const int length = DecodeOne(bytes, at, code);
    if (length == 0) {
      // Just one byte is consumed, so a broken sequence does not swallow what follows: E4 41
      // becomes U+DCE4 and then "A".
      name += QChar(static_cast<char16_t>(kStrayBase + static_cast<unsigned char>(bytes[at++])));
      continue;
    }
    name += QString::fromUcs4(&code, 1);
    at += length;
  }
  return name;
}

QByteArray AfxEncodeFileName(const QString& name) {
  QByteArray bytes;
  bytes.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i].unicode();
    // Pairs are tested before strays because the low half of a real pair can fall in the stray
    // range: U+1F480 is D83D DC80.
    if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      AppendUtf8(bytes, QChar::surrogateToUcs4(unit, name[++i].unicode()));
    } else if (IsStray(unit)) {
      bytes += static_cast<char>(unit - kStrayBase);
    } else {
      // Any other lone surrogate has no UTF-8 form and is written as U+FFFD.
      AppendUtf8(bytes, QChar::isSurrogate(unit) ? static_cast<char32_t>(QChar::ReplacementCharacter) : unit);
    }
  }
  return bytes;
}

QString AfxDisplayFileName(const QString& name) {
  QString shown = name;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    // Steps over the low half of a real pair, which could otherwise pass for a stray byte.
    if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) ++i;
    else if (IsStray(shown[i].unicode())) shown[i] = QChar::ReplacementCharacter;
  }
  return shown;
}

QStringList AfxDecodeArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << AfxDecodeFileName(QByteArray(argv[i]));
  return arguments;
}
