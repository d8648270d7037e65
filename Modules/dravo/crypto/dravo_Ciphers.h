#pragma once

#include <mbedtls/arc4.h>
#include <mbedtls/blowfish.h>

namespace Dravo
{

/** ARC4 stream cipher over mbed TLS, kept only to read and write older data formats.

    ARC4 is broken: its key stream is biased and it has no integrity check. Do not use it to
    protect anything new. The object holds one keyed context whose key stream advances with every
    byte processed, so encrypting and then decrypting with the same object does not restore the
    input: decrypt with a fresh object keyed the same way. No key is built in; the caller supplies
    it. One object serves one thread at a time.
*/
class Arc4
{
public:
    /** Keys the cipher with keyLength bytes of key. A null or empty key leaves the object unkeyed
        (isKeyed() is false) and every later call fails.
    */
    Arc4 (const unsigned char* key, unsigned int keyLength);
    ~Arc4();

    /** True when the constructor could key the cipher. */
    bool isKeyed() const noexcept { return keyed; }

    /** Enciphers length bytes from input into output (which may be the same buffer), continuing the
        object's key stream. Returns 0 on success; non-zero, with nothing written, when the object is
        unkeyed or a buffer is null while length is above 0.
    */
    int encryptMemory (const unsigned char* input, unsigned char* output, unsigned int length);

    /** The same operation as encryptMemory(): ARC4 is symmetric. */
    int decryptMemory (const unsigned char* input, unsigned char* output, unsigned int length);

private:
    mbedtls_arc4_context context;
    bool keyed = false;

    JUCE_DECLARE_NON_COPYABLE (Arc4)
};

/** Blowfish in 64-bit cipher-feedback mode (CFB-64) over mbed TLS, kept only to read and write older
    data formats.

    Blowfish has a 64-bit block and this mode has no integrity check: do not use it to protect
    anything new. The key is set once at construction and never changes; the running state of a
    stream lives in the caller's 8-byte IV buffer, which each call updates in place. The IV offset
    is not returned: a caller that splits one stream over several calls passes the same IV buffer
    and, as the next offset, (previous offset + previous length) mod 8. No key is built in.
*/
class BlowFish
{
public:
    /** Keys the cipher with keyLengthInBits bits of key (32 to 448 in steps of 8). Any other length
        or a null key leaves the object unkeyed (isKeyed() is false) and every later call fails.
    */
    BlowFish (const unsigned char* key, unsigned int keyLengthInBits);
    ~BlowFish();

    bool isKeyed() const noexcept { return keyed; }

    /** Enciphers length bytes from input into output (which may be the same buffer). iv is the
        stream's 8-byte IV, updated in place, and ivOffset its position (0..7). Returns false, with
        nothing written, when the object is unkeyed, iv is null, ivOffset is above 7, a buffer is
        null while length is above 0, or the cipher reports an error.
    */
    [[nodiscard]] bool encryptMemory (const unsigned char* input,
                                      unsigned char* output,
                                      unsigned int length,
                                      unsigned char* iv,
                                      unsigned int ivOffset);

    /** Deciphers as encryptMemory() enciphers, with the same arguments and results. */
    [[nodiscard]] bool decryptMemory (const unsigned char* input,
                                      unsigned char* output,
                                      unsigned int length,
                                      unsigned char* iv,
                                      unsigned int ivOffset);

private:
    bool crypt (int mode,
                const unsigned char* input,
                unsigned char* output,
                unsigned int length,
                unsigned char* iv,
                unsigned int ivOffset);

    mbedtls_blowfish_context context;
    bool keyed = false;

    JUCE_DECLARE_NON_COPYABLE (BlowFish)
};

} // namespace Dravo
