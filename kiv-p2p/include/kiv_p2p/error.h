#pragma once
// P2PError: the failure value of every transport operation, with the display
// text the node shows for it.

#include <string>

#include "kiv_base/result.h"
#include "kiv_base/udp.h"
#include "kiv_noise/error.h"

namespace kiv_p2p {

class P2PError {
public:
    enum class Kind {
        Io,                    // "IO error: {error}"
        Noise,                 // "Noise error: {error}"
        NoSuchSession,         // "No such session"
        HandshakeNotComplete,  // "Handshake not complete"
        Wire,                  // "Wire format error: {text}"
        Other,                 // the text alone
    };

    static P2PError io(kiv_base::IoError e) { return P2PError(Kind::Io, std::move(e.text)); }
    static P2PError noise(kiv_noise::Error e) { return P2PError(e); }
    static P2PError no_such_session() { return P2PError(Kind::NoSuchSession, {}); }
    static P2PError handshake_not_complete() { return P2PError(Kind::HandshakeNotComplete, {}); }
    static P2PError wire(std::string text) { return P2PError(Kind::Wire, std::move(text)); }
    static P2PError other(std::string text) { return P2PError(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }
    // The I/O error's text, the wire text or the other text; empty otherwise.
    const std::string& text() const { return text_; }
    // Meaningful for Kind::Noise only.
    const kiv_noise::Error& noise_error() const { return noise_; }

    std::string to_string() const;

private:
    P2PError(Kind k, std::string text) : kind_(k), text_(std::move(text)), noise_(kiv_noise::Error::input()) {}
    explicit P2PError(kiv_noise::Error e) : kind_(Kind::Noise), noise_(e) {}

    Kind kind_;
    std::string text_;
    kiv_noise::Error noise_;
};

template <typename T>
using Result = kiv_base::Result<T, P2PError>;

}  // namespace kiv_p2p
