#pragma once
// The failures of the Noise layer and their texts, which callers show after
// their own prefix ("Noise error: decrypt error").

#include <string>

#include "kiv_base/result.h"

namespace kiv_noise {

// What was asked of a state that it cannot do in its present step.
enum class StateProblem {
    NotTurnToWrite,
    NotTurnToRead,
    HandshakeNotFinished,
    HandshakeAlreadyFinished,
    // The nonce 2^64 - 1 is reserved by the framework and never used.
    Exhausted,
};

class Error {
public:
    enum class Kind {
        Decrypt,              // "decrypt error"
        Input,                // "input error"
        State,                // "state error: {problem}"
        DiffieHellman,        // "diffie-hellman error"
        UnsupportedProtocol,  // "unsupported protocol name"
    };

    static Error decrypt() { return Error(Kind::Decrypt); }
    static Error input() { return Error(Kind::Input); }
    static Error state(StateProblem p) { return Error(Kind::State, p); }
    static Error diffie_hellman() { return Error(Kind::DiffieHellman); }
    static Error unsupported_protocol() { return Error(Kind::UnsupportedProtocol); }

    Kind kind() const { return kind_; }
    // Meaningful for Kind::State only.
    StateProblem state_problem() const { return problem_; }

    std::string to_string() const;

    bool operator==(const Error& other) const = default;

private:
    explicit Error(Kind k, StateProblem p = StateProblem::NotTurnToWrite) : kind_(k), problem_(p) {}
    Kind kind_;
    StateProblem problem_;
};

template <typename T>
using Result = kiv_base::Result<T, Error>;

}  // namespace kiv_noise
