// The legacy cipher wrappers against published vectors and against `openssl enc` on random data.
#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
using Bytes = std::vector<unsigned char>;

// Takes two digits at a time, so "4ef9" gives the bytes 0x4e and 0xf9. A digit left over at the
// end is dropped and an empty string gives an empty vector. A pair that does not start as a hex
// number makes std::stoi throw, which fails the test.
Bytes fromHex (const std::string& hex)
{
    Bytes out;

    // The bound is written as i + 1 < size because size() - 1 would wrap round to a huge number
    // for an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back ((unsigned char) std::stoi (hex.substr (i, 2), nullptr, 16));

    return out;
}

// The padding keeps two digits per byte: 0x0a would otherwise come out as "a" and shift the rest.
// Digits are lower case, so expected strings in the tests must be lower case too.
std::string toHex (const Bytes& bytes)
{
    std::string out;

    for (auto b : bytes)
        out += juce::String::toHexString ((int) b).paddedLeft ('0', 2).toStdString();

    return out;
}

// Draws n values from the caller's generator and so advances it. Adding, removing or reordering
// calls changes the data that later calls get from the same seed.
Bytes randomBytes (juce::Random& random, size_t n)
{
    Bytes out (n);

    for (auto& b : out)
        b = (unsigned char) random.nextInt (256);

    return out;
}

// Builds a new cipher for each call, so the key stream starts from its beginning. As the cipher
// xors with that stream, the same function also deciphers when given the same key. Success is 0
// here, whereas the BlowFish calls return true.
Bytes arc4 (const Bytes& key, const Bytes& input)
{
    Dravo::Arc4 cipher (key.data(), (unsigned int) key.size());
    Bytes out (input.size());
    REQUIRE (cipher.encryptMemory (input.data(), out.data(), (unsigned int) out.size()) == 0);
    return out;
}

// The IV is taken by value because the cipher writes its feedback state back through the pointer;
// the caller's IV stays usable for the opposite direction. The constructor wants the key length in
// bits, hence the factor 8: a 16-byte key is passed as 128. The block offset starts at 0.
Bytes blowfishCfb (const Bytes& key, Bytes iv, const Bytes& input, bool encrypt)
{
    Dravo::BlowFish cipher (key.data(), (unsigned int) key.size() * 8);
    REQUIRE (cipher.isKeyed());
    Bytes out (input.size());
    const auto ok = encrypt ? cipher.encryptMemory (input.data(), out.data(), (unsigned int) out.size(), iv.data(), 0)
                            : cipher.decryptMemory (input.data(), out.data(), (unsigned int) out.size(), iv.data(), 0);
    REQUIRE (ok);
    return out;
}

// One line of the reference file, with its fields in the order of the members. The byte fields are
// stored as hex. Rows for Arc4 do not use the IV.
struct ReferenceRow
{
    std::string cipher;
    Bytes key, iv, plain, encrypted;
};

// Reads the reference rows and stops the test unless the full set is there. A file that cannot be
// opened yields no lines, so it ends at the row count and not in an empty, passing loop.
std::vector<ReferenceRow> openSslRows()
{
    const std::string path = std::string (KESMO_TEST_DATA_DIR) + "/cipher_reference.csv";

    // KESMO_REGENERATE_REFERENCES=1 rewrites the file from openssl before it is read.
    if (const char* regenerate = std::getenv ("KESMO_REGENERATE_REFERENCES");
        regenerate != nullptr && std::string (regenerate) == "1")
    {
        // The system interpreter is preferred when its file can be opened; otherwise the shell
        // looks python3 up on the PATH.
        const std::string python = std::ifstream ("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
        const std::string command = python + " " + KESMO_TEST_SOURCE_DIR + "/reference/cipher_reference.py " + path;
        REQUIRE (std::system (command.c_str()) == 0);
    }

    std::vector<ReferenceRow> rows;
    std::ifstream in (path);
    std::string line;

    while (std::getline (in, line))
    {
        std::vector<std::string> f;
        std::stringstream stream (line);
        std::string field;

        // An empty field between two commas is kept, so a row without an IV still has five fields.
        // An empty field after the last comma is not produced by getline, and such a row would be
        // skipped and then missed by the count.
        while (std::getline (stream, field, ','))
            f.push_back (field);

        if (f.size() == 5)
            rows.push_back ({ f[0], fromHex (f[1]), fromHex (f[2]), fromHex (f[3]), fromHex (f[4]) });
    }

    // Must be changed together with the number of rows the script writes.
    REQUIRE (rows.size() == 18);
    return rows;
}
} // namespace

//==================================================================================================
TEST_CASE ("Arc4 produces the RFC 6229 key streams", "[cipher]")
{
    // The offset is the number of key stream bytes to discard before the 16 bytes that are
    // compared.
    struct Case
    {
        const char* key;
        size_t offset;
        const char* stream;
    };

    const auto c = GENERATE (Case { "0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8" },
                             Case { "0102030405", 16, "6982944f18fc82d589c403a47a0d0919" },
                             Case { "0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae" },
                             Case { "0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93" },
                             Case { "0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97" },
                             Case { "0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c" });

    // Enciphering zeros gives the key stream itself; the stream continues from call to call.
    const auto key = fromHex (c.key);
    Dravo::Arc4 cipher (key.data(), (unsigned int) key.size());
    // Both buffers start as zeros and are enciphered in place. For offset 240 the first call uses
    // up bytes 0 to 239 and the second yields 240 to 255. For offset 0 the first call has length 0
    // and must still report success.
    Bytes skipped (c.offset), block (16);
    REQUIRE (cipher.encryptMemory (skipped.data(), skipped.data(), (unsigned int) skipped.size()) == 0);
    REQUIRE (cipher.encryptMemory (block.data(), block.data(), 16) == 0);
    CHECK (toHex (block) == c.stream);
}

TEST_CASE ("BlowFish in CFB-64 meets the published vectors", "[cipher]")
{
    SECTION ("ECB vectors: one block of zeros enciphered with the plain text as IV")
    {
        struct Case
        {
            const char *key, *plain, *encrypted;
        };

        // The zero input leaves E(IV) unchanged by the xor, so CFB can be checked against ECB
        // vectors. With key 0123456789abcdef and eight bytes 0x11 as IV, the output is
        // 61f9c3802281b096, the ECB cipher text of that block.
        const auto c = GENERATE (Case { "0000000000000000", "0000000000000000", "4ef997456198dd78" },
                                 Case { "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a" },
                                 Case { "3000000000000000", "1000000000000001", "7d856f9a613063f2" },
                                 Case { "1111111111111111", "1111111111111111", "2466dd878b963c9d" },
                                 Case { "0123456789abcdef", "1111111111111111", "61f9c3802281b096" },
                                 Case { "1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7" },
                                 Case { "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d" },
                                 Case { "7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b" });

        // CFB's first block is E(IV) xor input.
        CHECK (toHex (blowfishCfb (fromHex (c.key), fromHex (c.plain), Bytes (8), true)) == c.encrypted);
    }

    SECTION ("the CFB-64 vector, 29 bytes, both ways")
    {
        const auto key = fromHex ("0123456789abcdeff0e1d2c3b4a59687");
        const auto iv = fromHex ("fedcba9876543210");
        // 29 bytes are three whole blocks and five bytes more, so the vector also covers a partial
        // last block. CFB needs no padding: the output is as long as the input.
        const auto plain = fromHex ("37363534333231204e6f77206973207468652074696d6520666f722000");
        const std::string expected = "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3";

        const auto encrypted = blowfishCfb (key, iv, plain, true);
        CHECK (toHex (encrypted) == expected);
        CHECK (blowfishCfb (key, iv, encrypted, false) == plain);
    }
}

TEST_CASE ("The wrappers agree with openssl enc on random data", "[cipher]")
{
    for (auto& row : openSslRows())
    {
        INFO (row.cipher << " of " << row.plain.size() << " bytes");

        // Any other cipher name is treated as Arc4, so a new kind of row needs its own branch
        // here.
        if (row.cipher == "bf-cfb")
        {
            CHECK (blowfishCfb (row.key, row.iv, row.plain, true) == row.encrypted);
            CHECK (blowfishCfb (row.key, row.iv, row.encrypted, false) == row.plain);
        }
        else
        {
            CHECK (arc4 (row.key, row.plain) == row.encrypted);
            CHECK (arc4 (row.key, row.encrypted) == row.plain);
        }
    }
}

TEST_CASE ("Cipher round trips and streams split over several calls", "[cipher]")
{
    // The fixed seed makes each run use the same key, texts and IVs. It also matters for the
    // inequality check further down, which for very short texts could fail by chance with another
    // key.
    juce::Random random (4979);
    const auto key = randomBytes (random, 16);

    // Lengths 0 to 64 cover the empty text, partial blocks of each size and up to eight whole
    // blocks.
    for (size_t length = 0; length <= 64; ++length)
    {
        INFO ("length " << length);
        const auto plain = randomBytes (random, length);
        const auto iv = randomBytes (random, 8);

        // Arc4: a fresh object keyed alike deciphers; the object that enciphered has moved on.
        auto encrypted = arc4 (key, plain);
        CHECK (arc4 (key, encrypted) == plain);

        // Two empty buffers are equal, so the inequality below cannot hold for length 0.
        if (length > 0)
        {
            Dravo::Arc4 same (key.data(), 16);
            Bytes buffer = plain;
            REQUIRE (same.encryptMemory (buffer.data(), buffer.data(), (unsigned int) length) == 0);
            // This call continues at key stream byte `length` instead of 0, so the text ends up
            // xored with two different stretches of the stream.
            REQUIRE (same.decryptMemory (buffer.data(), buffer.data(), (unsigned int) length) == 0);
            CHECK (buffer != plain);
        }

        // BlowFish: enciphered in place, then deciphered with the same IV and offset.
        Dravo::BlowFish blowfish (key.data(), 128);
        // Each direction gets its own IV copy, since a call changes the IV it is given. The
        // BlowFish object can serve both directions because the stream position lives in the IV
        // and the offset, not in the object.
        Bytes buffer = plain, ivEncrypt = iv, ivDecrypt = iv;
        REQUIRE (blowfish.encryptMemory (buffer.data(), buffer.data(), (unsigned int) length, ivEncrypt.data(), 3));
        REQUIRE (blowfish.decryptMemory (buffer.data(), buffer.data(), (unsigned int) length, ivDecrypt.data(), 3));
        CHECK (buffer == plain);
        // CFB feeds back cipher text in both directions, so the two IVs must end in the same
        // state.
        CHECK (ivEncrypt == ivDecrypt);

        // One call or two, the second at offset (first offset + first length) mod 8.
        for (size_t split : { length / 3, length / 2 })
        {
            Bytes whole (length), parts (length), ivWhole = iv, ivParts = iv;
            const unsigned int offset = 5;
            REQUIRE (
                blowfish.encryptMemory (plain.data(), whole.data(), (unsigned int) length, ivWhole.data(), offset));
            REQUIRE (blowfish.encryptMemory (plain.data(), parts.data(), (unsigned int) split, ivParts.data(), offset));
            // ivParts is carried over from the first call and must not be reset. For length 10 and
            // split 3 the second offset is (5 + 3) % 8 = 0; for split 5 it is 2.
            REQUIRE (blowfish.encryptMemory (plain.data() + split,
                                             parts.data() + split,
                                             (unsigned int) (length - split),
                                             ivParts.data(),
                                             (unsigned int) ((offset + split) % 8)));
            CHECK (whole == parts);

            // Arc4 keeps its position in the object, so the second part needs no offset, but it
            // must go through the same object as the first.
            Dravo::Arc4 one (key.data(), 16), two (key.data(), 16);
            REQUIRE (one.encryptMemory (plain.data(), whole.data(), (unsigned int) length) == 0);
            REQUIRE (two.encryptMemory (plain.data(), parts.data(), (unsigned int) split) == 0);
            REQUIRE (two.encryptMemory (plain.data() + split, parts.data() + split, (unsigned int) (length - split))
                     == 0);
            CHECK (whole == parts);
        }
    }
}

TEST_CASE ("Unkeyed ciphers and bad arguments write nothing and fail", "[cipher]")
{
    // 57 bytes are exactly 456 bits, the first multiple of 8 above the limit. The 1024-bit case
    // claims more bytes than the array has, so the length has to be refused before the key is
    // read.
    const Bytes key (57, 0x5a), input (16, 0x11);
    // The fill differs from the input and the IV bytes, which makes a write to the output show up.
    const Bytes untouched (16, 0xee);
    Bytes iv (8, 0x22);

    SECTION ("BlowFish key lengths outside 32..448 bits in steps of 8")
    {
        for (unsigned int bits : { 0u, 24u, 31u, 33u, 456u, 1024u })
        {
            Dravo::BlowFish cipher (key.data(), bits);
            CHECK_FALSE (cipher.isKeyed());
            Bytes output = untouched, ivCopy = iv;
            CHECK_FALSE (cipher.encryptMemory (input.data(), output.data(), 16, ivCopy.data(), 0));
            CHECK_FALSE (cipher.decryptMemory (input.data(), output.data(), 16, ivCopy.data(), 0));
            CHECK (output == untouched);
            CHECK (ivCopy == iv);
        }

        for (unsigned int bits : { 32u, 40u, 448u })
            CHECK (Dravo::BlowFish (key.data(), bits).isKeyed());

        CHECK_FALSE (Dravo::BlowFish (nullptr, 128).isKeyed());
    }

    SECTION ("BlowFish: null buffers, null IV, IV offset above 7")
    {
        Dravo::BlowFish cipher (key.data(), 128);
        Bytes output = untouched, ivCopy = iv;
        CHECK_FALSE (cipher.encryptMemory (nullptr, output.data(), 16, ivCopy.data(), 0));
        CHECK_FALSE (cipher.encryptMemory (input.data(), nullptr, 16, ivCopy.data(), 0));
        CHECK_FALSE (cipher.encryptMemory (input.data(), output.data(), 16, nullptr, 0));
        CHECK_FALSE (cipher.decryptMemory (input.data(), output.data(), 16, ivCopy.data(), 8));
        CHECK (output == untouched);
        CHECK (ivCopy == iv);
        // Offset 7 is the highest one accepted. This call does write, so it has to come after the
        // checks that nothing was touched.
        CHECK (cipher.encryptMemory (input.data(), output.data(), 16, ivCopy.data(), 7));
    }

    SECTION ("Arc4: empty or null key, null buffers")
    {
        Dravo::Arc4 empty (key.data(), 0), null (nullptr, 16), good (key.data(), 16);
        CHECK_FALSE (empty.isKeyed());
        CHECK_FALSE (null.isKeyed());
        Bytes output = untouched;
        CHECK (empty.encryptMemory (input.data(), output.data(), 16) != 0);
        CHECK (null.decryptMemory (input.data(), output.data(), 16) != 0);
        // The null buffers are tried on the keyed cipher, so that the failure comes from the
        // pointer and not from a missing key.
        CHECK (good.encryptMemory (nullptr, output.data(), 16) != 0);
        CHECK (good.encryptMemory (input.data(), nullptr, 16) != 0);
        CHECK (output == untouched);
    }
}
