#pragma once
// X25519 key pairs. The private half is wiped when its holder goes away.

#include "kiv_noise/constants.h"
#include "kiv_noise/error.h"

namespace kiv_noise {

struct Keypair {
    PrivateKey private_key{};
    PublicKey public_key{};

    Keypair() = default;
    Keypair(const PrivateKey& priv, const PublicKey& pub) : private_key(priv), public_key(pub) {}
    Keypair(const Keypair&) = default;
    Keypair& operator=(const Keypair&) = default;
    ~Keypair();

    // The pair whose private key is priv.
    static Keypair from_private(const PrivateKey& priv);
};

// A fresh key pair from the operating system's generator.
Keypair generate_keypair();

// Whether pub is one of the few points of order 1, 2, 4 or 8, in any of its
// encodings (the top bit is ignored, as X25519 ignores it). Every scalar
// multiple of such a point is all zero, so a key exchange with it gives a
// secret anyone knows; the check costs no scalar multiplication.
bool is_small_order(const PublicKey& pub);

// shared = X25519(priv, pub). Fails with "diffie-hellman error" when pub is a
// low-order point, whose shared secret would be all zero whatever priv is.
Result<void> dh(const PrivateKey& priv, const PublicKey& pub, std::array<std::uint8_t, DHLEN>& shared);

}  // namespace kiv_noise
