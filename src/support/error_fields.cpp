/*
 * Words decoding failures from their fields and throws them again with a context in front. The
 * constructors make the message once, for the base class, and keep the fields behind a shared
 * pointer, so copying an exception does not copy the document or bytes.
 */
#include "support/error_fields.hpp"

#include <cstdio>

namespace zanth_tessel {
namespace {

std::string json_message(const JSONDecodeFailure::Position& p) {
    return p.msg + ": line " + std::to_string(p.lineno) + " column " + std::to_string(p.colno) + " (char " +
           std::to_string(p.pos) + ")";
}

std::string decode_message(const UnicodeDecodeFailure::Range& range) {
    std::string message = "'" + range.encoding + "' codec can't decode ";
    // A single byte is shown by value, as "byte 0xff in position 3". A longer range is half-open
    // but printed with its last position: start 3 and end 5 read "3-4".
    if (range.end == range.start + 1 && range.start < range.object.size()) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(range.object[range.start]));
        message += std::string("byte ") + byte + " in position " + std::to_string(range.start);
    } else {
        message += "bytes in position " + std::to_string(range.start) + "-" + std::to_string(range.end - 1);
    }
    return message + ": " + range.reason;
}

}  // namespace

// The base is built before position_, so the message is made before the fields are moved away.
JSONDecodeFailure::JSONDecodeFailure(Position position)
    : JSONDecodeError(json_message(position)), position_(std::make_shared<const Position>(std::move(position))) {}

UnicodeDecodeFailure::UnicodeDecodeFailure(Range range)
    : UnicodeDecodeError(decode_message(range)), range_(std::make_shared<const Range>(std::move(range))) {}

void throw_in_context(const JSONDecodeError& error, const std::string& context) {
    if (const auto* failure = dynamic_cast<const JSONDecodeFailure*>(&error)) {
        JSONDecodeFailure::Position position = failure->position();
        position.msg = context + position.msg;
        throw JSONDecodeFailure(std::move(position));
    }
    throw JSONDecodeError(context + error.message());
}

void throw_in_context(const UnicodeDecodeError& error, const std::string& context) {
    // The new exception shares the old one's range and only its message grows, so repeated
    // contexts stack up in front.
    if (const auto* failure = dynamic_cast<const UnicodeDecodeFailure*>(&error))
        throw UnicodeDecodeFailure(context, *failure);
    throw UnicodeDecodeError(context + error.message());
}

}  // namespace zanth_tessel
