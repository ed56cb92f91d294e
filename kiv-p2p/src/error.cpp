/*
 * Builds each P2PError kind's display text; a Noise error uses the wrapped error's own text.
 */
#include "kiv_p2p/error.h"

namespace kiv_p2p {

std::string P2PError::to_string() const {
    switch (kind_) {
        case Kind::Io: return "IO error: " + text_;
        case Kind::Noise: return "Noise error: " + noise_.to_string();
        case Kind::NoSuchSession: return "No such session";
        case Kind::HandshakeNotComplete: return "Handshake not complete";
        case Kind::Wire: return "Wire format error: " + text_;
        case Kind::Other: return text_;
    }
    // Only for a kind outside the enumerators.
    KIV_ASSERT(false);
    return "";
}

}  // namespace kiv_p2p
