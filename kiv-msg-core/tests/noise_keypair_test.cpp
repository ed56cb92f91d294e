/*
 * Checks the key pair record against a fixed 69-byte numbered kdt. It covers packing through every
 * entry point, unpacking through the typed helper and each decoder, the order in which failures
 * are reported, and that destroying a copy zeroes its private key. A second, one-byte record type
 * checks that the typed helpers take the id and the failure from the record type.
 */
#include "kiv_msg_core/noise_keypair.h"

#include <gtest/gtest.h>

#include <new>

#include "kiv_msg_core/numbered_kdt.h"
#include "test_bytes.h"

namespace {

using kiv_msg_core::Bytes;
using kiv_msg_core::MsgError;
using kiv_msg_core::NoiseStaticKeypairRecord;
using kiv_msg_core_test::cat;
using kiv_msg_core_test::hex;

class KeypairFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Public key bytes are 0 to 31 and private key bytes 0x80 to 0x9f, so a swapped half or a
        // wrong offset shows in any comparison.
        for (std::uint8_t i = 0; i < 32; ++i) {
            record.public_key[i] = i;
            record.private_key[i] = static_cast<std::uint8_t>(0x80 + i);
        }
        payload = Bytes(record.public_key.begin(), record.public_key.end());
        payload.insert(payload.end(), record.private_key.begin(), record.private_key.end());
        // The envelope is id 4 as a big-endian u32, then 40, the varint for 64, then the record: 4
        // + 1 + 64 = 69 bytes.
        file = cat(hex("00 00 00 04 40"), payload);
    }

    NoiseStaticKeypairRecord record;
    Bytes payload;  // the 64-byte record
    Bytes file;     // the 69-byte numbered kdt the node stores
};

TEST_F(KeypairFile, PacksPublicKeyFirst) {
    const auto packed = record.pack();
    EXPECT_EQ(Bytes(packed.begin(), packed.end()), payload);
    EXPECT_EQ(record.encode(), packed);
    EXPECT_EQ(record.pack_kdt_payload(), payload);
    EXPECT_EQ(kiv_msg_core::pack_typed_numbered_kdt(record), file);
    EXPECT_EQ(kiv_msg_core::pack_numbered_kdt({NoiseStaticKeypairRecord::kKdtId, record.pack_kdt_payload()}),
              file);
    ASSERT_EQ(file.size(), 69u);
}

TEST_F(KeypairFile, UnpacksThroughTypedHelper) {
    auto r = kiv_msg_core::unpack_typed_numbered_kdt<NoiseStaticKeypairRecord>(file);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, record);
    for (auto decode : {&NoiseStaticKeypairRecord::decode, &NoiseStaticKeypairRecord::unpack,
                        &NoiseStaticKeypairRecord::unpack_kdt_payload}) {
        auto d = decode(payload);
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(*d, record);
    }
}

TEST_F(KeypairFile, TypedUnpackFailuresInCheckOrder) {
    Bytes wrong_id = file;
    wrong_id[3] = 5;
    Bytes max_id = file;
    max_id[0] = max_id[1] = max_id[2] = max_id[3] = 0xff;
    // A declared length of 63 (3f) or 65 (41) with that many bytes present passes the envelope, so
    // the error comes from the record's own length check.
    Bytes short_payload = cat(hex("00 00 00 04 3f"), Bytes(payload.begin(), payload.end() - 1));
    Bytes long_payload = cat(cat(hex("00 00 00 04 41"), payload), hex("00"));
    // Dropping the last byte leaves 63 bytes under a declared 64, which is a truncated envelope.
    Bytes truncated(file.begin(), file.end() - 1);
    Bytes wrong_id_and_truncated = truncated;
    wrong_id_and_truncated[3] = 5;
    struct Case {
        Bytes in;
        const char* text;
    };
    const Case cases[] = {
        {hex("00 00 00 04"), "numbered kdt packet too short"},
        {truncated, "numbered kdt payload truncated"},
        // The envelope is checked whole before its id.
        {wrong_id_and_truncated, "numbered kdt payload truncated"},
        {wrong_id, "unexpected kdt id: expected 4, got 5"},
        {max_id, "unexpected kdt id: expected 4, got 4294967295"},
        {short_payload, "noise keypair length invalid: expected 64, got 63"},
        {long_payload, "noise keypair length invalid: expected 64, got 65"},
        {hex("00 00 00 04 00"), "noise keypair length invalid: expected 64, got 0"},
    };
    for (const Case& c : cases) {
        auto r = kiv_msg_core::unpack_typed_numbered_kdt<NoiseStaticKeypairRecord>(c.in);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), MsgError::invalid_payload(c.text));
    }
}

// No copy of the record leaves its private key in memory it gives back; the
// public key is no secret and stays as it was.
TEST_F(KeypairFile, DestroyedRecordLeavesNoPrivateKey) {
    alignas(NoiseStaticKeypairRecord) unsigned char storage[sizeof(NoiseStaticKeypairRecord)];
    auto* copy = new (storage) NoiseStaticKeypairRecord(record);
    // The loop below relies on this layout: the public key in bytes 0 to 31 and the private key in
    // bytes 32 to 63.
    ASSERT_EQ(reinterpret_cast<unsigned char*>(copy->private_key.data()) - storage, 32);
    // After the destructor runs, only the private half of the storage is expected to be zero.
    copy->~NoiseStaticKeypairRecord();
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(storage[i], record.public_key[i]) << i;
        EXPECT_EQ(storage[32 + i], 0) << i;
    }
}

// A second record type shows the helpers are generic over the record type
// and pass its own id and its own failure through.
struct Tagged {
    static constexpr std::uint32_t kKdtId = 0x01020304;
    std::uint8_t tag = 0;

    // The payload is the single tag byte, so packing gives the id 01 02 03 04, the length 01, then
    // the tag.
    Bytes pack_kdt_payload() const { return Bytes{tag}; }
    static kiv_base::Result<Tagged, MsgError> unpack_kdt_payload(kiv_msg_core::ByteView bytes) {
        if (bytes.size() != 1) return kiv_base::err(MsgError::handler("one byte"));
        return Tagged{bytes[0]};
    }
};
static_assert(kiv_msg_core::NumberedKdt<Tagged>);
// The bare envelope has no kKdtId and no payload methods, so it does not meet the concept.
static_assert(!kiv_msg_core::NumberedKdt<kiv_msg_core::NumberedKdtEnvelope>);

TEST(TypedNumberedKdt, GenericOverRecordType) {
    const Bytes packed = kiv_msg_core::pack_typed_numbered_kdt(Tagged{0x7e});
    EXPECT_EQ(packed, hex("01 02 03 04 01 7e"));
    auto back = kiv_msg_core::unpack_typed_numbered_kdt<Tagged>(packed);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->tag, 0x7e);

    auto bad = kiv_msg_core::unpack_typed_numbered_kdt<Tagged>(hex("01 02 03 04 00"));
    ASSERT_FALSE(bad.ok());
    // A record's failure passes through with its own kind, Handler, rather than being wrapped as
    // an invalid payload.
    EXPECT_EQ(bad.error(), MsgError::handler("one byte"));

    auto keypair_as_tagged = kiv_msg_core::unpack_typed_numbered_kdt<Tagged>(hex("00 00 00 04 01 7e"));
    ASSERT_FALSE(keypair_as_tagged.ok());
    // 0x01020304 prints as 16909060; an id mismatch is an invalid payload, which gives the prefix.
    EXPECT_EQ(keypair_as_tagged.error().to_string(), "invalid payload: unexpected kdt id: expected 16909060, got 4");
}

}  // namespace
