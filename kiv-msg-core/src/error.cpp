/*
 * Builds the display text by putting a phrase chosen by the error's kind in front of its message.
 */
#include "kiv_msg_core/error.h"

namespace kiv_msg_core {

std::string MsgError::to_string() const {
    switch (kind) {
        case Kind::InvalidPayload:
            return "invalid payload: " + message;
        case Kind::Handler:
            return "handler error: " + message;
    }
    return message;
}

}  // namespace kiv_msg_core
