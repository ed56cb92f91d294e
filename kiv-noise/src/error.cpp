/*
 * Turns each Error into the fixed text callers show; the State kind adds the name of its problem,
 * as in "state error: Exhausted".
 */
#include "kiv_noise/error.h"

namespace kiv_noise {

namespace {

const char* problem_name(StateProblem p) {
    switch (p) {
        case StateProblem::NotTurnToWrite: return "NotTurnToWrite";
        case StateProblem::NotTurnToRead: return "NotTurnToRead";
        case StateProblem::HandshakeNotFinished: return "HandshakeNotFinished";
        case StateProblem::HandshakeAlreadyFinished: return "HandshakeAlreadyFinished";
        case StateProblem::Exhausted: return "Exhausted";
    }
    // Reached only when the enum holds a value that no case names.
    KIV_ASSERT(false);
    return "";
}

}  // namespace

std::string Error::to_string() const {
    switch (kind_) {
        case Kind::Decrypt: return "decrypt error";
        case Kind::Input: return "input error";
        // problem_ is read only here, for Kind::State; the other kinds carry the constructor's
        // default, which no text uses.
        case Kind::State: return std::string("state error: ") + problem_name(problem_);
        case Kind::DiffieHellman: return "diffie-hellman error";
        case Kind::UnsupportedProtocol: return "unsupported protocol name";
    }
    KIV_ASSERT(false);
    return "";
}

}  // namespace kiv_noise
