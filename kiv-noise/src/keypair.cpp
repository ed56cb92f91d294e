#include "kiv_noise/keypair.h"

#include <sodium.h>

#include "kiv_base/random.h"

namespace kiv_noise {

Keypair::~Keypair() { sodium_memzero(private_key.data(), private_key.size()); }

Keypair Keypair::from_private(const PrivateKey& priv) {
    kiv_base::init_crypto();
    Keypair kp;
    kp.private_key = priv;
    // Cannot fail: the base point is never of low order.
    KIV_ASSERT(crypto_scalarmult_base(kp.public_key.data(), priv.data()) == 0);
    return kp;
}

Keypair generate_keypair() {
    PrivateKey priv;
    kiv_base::random_bytes(priv);
    Keypair kp = Keypair::from_private(priv);
    sodium_memzero(priv.data(), priv.size());
    return kp;
}

Result<void> dh(const PrivateKey& priv, const PublicKey& pub, std::array<std::uint8_t, DHLEN>& shared) {
    // libsodium refuses a result of all zeros, which only a low-order public
    // key yields; going on would key the session with a value anyone knows.
    if (crypto_scalarmult(shared.data(), priv.data(), pub.data()) != 0) {
        sodium_memzero(shared.data(), shared.size());
        return kiv_base::err(Error::diffie_hellman());
    }
    return {};
}

}  // namespace kiv_noise
