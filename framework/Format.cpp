/*
 * Format scans the format text once, copying plain characters and, at each '%', reading flags,
 * width and precision, taking the next argument, rendering it as a piece and padding that piece to
 * the width. Digits renders the unsigned magnitude for d, u, x and X. FormatError raises
 * EConvertError for an unknown kind, a kind that does not match its argument, or too few
 * arguments; arguments beyond those used are ignored.
 */
#include "framework/Format.h"

#include "framework/Exceptions.h"

namespace kal::fw {

namespace {

[[noreturn]] void FormatError(std::u16string_view format) {
  throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
}

// Prepends the lowest digit on each pass, so 255 in base 16 becomes "F" then "FF"; the do-while
// makes zero give "0".
String Digits(uint64_t value, unsigned base) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String out;
  do {
    out.insert(out.begin(), kDigits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

}  // namespace

String Format(std::u16string_view format, std::initializer_list<FormatArg> args) {
  String out;
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i++];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // A doubled percent sign writes one '%' and takes no argument.
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    bool leftAlign = false, zeroPad = false;
    // Flags may repeat and come in any order; "-0" and "0-" both set both flags.
    while (i < format.size() && (format[i] == u'-' || format[i] == u'0')) {
      (format[i] == u'-' ? leftAlign : zeroPad) = true;
      ++i;
    }
    size_t width = 0;
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') width = width * 10 + (format[i++] - u'0');
    bool hasPrecision = false;
    size_t precision = 0;
    if (i < format.size() && format[i] == u'.') {
      hasPrecision = true;
      ++i;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') {
        precision = precision * 10 + (format[i++] - u'0');
      }
    }
    // Checked before reading the kind, so a specifier cut off at the end of the text never reads
    // past it.
    if (i >= format.size() || next == args.end()) FormatError(format);
    const char16_t kind = format[i++];
    const FormatArg& arg = *next++;
    String piece;
    bool negative = false;
    switch (kind) {
      case u'd':
      case u'D':
      case u'u':
      case u'U':
      case u'x':
      case u'X': {
        if (arg.IsText()) FormatError(format);
        int64_t n = arg.Number();
        uint64_t magnitude;
        if (kind == u'x' || kind == u'X') {
          // Hexadecimal shows the 32-bit pattern of a negative number, as the framework does.
          magnitude = n < 0 && n >= INT32_MIN ? static_cast<uint32_t>(n) : static_cast<uint64_t>(n);
        } else {
          negative = n < 0;
          // Negating in unsigned arithmetic gives the magnitude even of INT64_MIN; u takes this
          // same path, so %u of -5 prints "-5".
          magnitude = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        }
        piece = Digits(magnitude, (kind == u'x' || kind == u'X') ? 16 : 10);
        // Precision pads the digits before the sign goes on: %.3d of -5 gives "005", then "-005".
        if (hasPrecision && piece.size() < precision) piece.insert(0, precision - piece.size(), u'0');
        if (zeroPad && !leftAlign && !hasPrecision) {
          // The sign takes one column of the width: %05d of -42 gives room 4, "0042", then
          // "-0042".
          const size_t room = width > (negative ? 1u : 0u) ? width - (negative ? 1 : 0) : 0;
          if (piece.size() < room) piece.insert(0, room - piece.size(), u'0');
        }
        if (negative) piece.insert(piece.begin(), u'-');
        break;
      }
      case u's':
      case u'S': {
        if (!arg.IsText()) FormatError(format);
        auto text = arg.TextValue();
        piece = String(hasPrecision ? text.substr(0, precision) : text);
        break;
      }
      default:
        FormatError(format);
    }
    // Width pads with spaces, on the right for '-' and on the left otherwise; a piece longer than
    // the width is never cut.
    if (piece.size() < width) {
      if (leftAlign) piece.append(width - piece.size(), u' ');
      else piece.insert(0, width - piece.size(), u' ');
    }
    out += piece;
  }
  return out;
}

}  // namespace kal::fw
