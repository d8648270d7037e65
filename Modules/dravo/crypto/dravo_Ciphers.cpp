/*
 * Wraps two mbed TLS ciphers so that each object owns its library context from construction to
 * destruction. Constructors record in a flag whether keying was possible, and every operation
 * checks that flag and its buffers before calling the library. The ARC4 stream position lives in
 * the object, while the Blowfish stream position lives with the caller.
 */
namespace Dravo
{

//==================================================================================================
Arc4::Arc4 (const unsigned char* key, unsigned int keyLength)
{
    // Initialised before the key is checked, so the destructor can free the context of an unkeyed
    // object too.
    mbedtls_arc4_init (&context);

    // An empty key would give a key stream that depends on nothing the caller chose.
    if (key != nullptr && keyLength > 0)
    {
        mbedtls_arc4_setup (&context, key, keyLength);
        keyed = true;
    }
}

Arc4::~Arc4()
{
    mbedtls_arc4_free (&context);
}

int Arc4::encryptMemory (const unsigned char* input, unsigned char* output, unsigned int length)
{
    // The key is checked before the length, so an unkeyed object fails even for an empty request.
    if (! keyed || (length > 0 && (input == nullptr || output == nullptr)))
        return -1;

    if (length == 0)
        return 0;

    return mbedtls_arc4_crypt (&context, (size_t) length, input, output);
}

int Arc4::decryptMemory (const unsigned char* input, unsigned char* output, unsigned int length)
{
    return encryptMemory (input, output, length);
}

//==================================================================================================
BlowFish::BlowFish (const unsigned char* key, unsigned int keyLengthInBits)
{
    mbedtls_blowfish_init (&context);

    if (key != nullptr && keyLengthInBits >= MBEDTLS_BLOWFISH_MIN_KEY_BITS
        && keyLengthInBits <= MBEDTLS_BLOWFISH_MAX_KEY_BITS && keyLengthInBits % 8 == 0)
        keyed = mbedtls_blowfish_setkey (&context, key, keyLengthInBits) == 0;
}

BlowFish::~BlowFish()
{
    mbedtls_blowfish_free (&context);
}

bool BlowFish::encryptMemory (
    const unsigned char* input, unsigned char* output, unsigned int length, unsigned char* iv, unsigned int ivOffset)
{
    // The direction matters because CFB feeds the ciphertext back, which is the output here but
    // the input when deciphering.
    return crypt (MBEDTLS_BLOWFISH_ENCRYPT, input, output, length, iv, ivOffset);
}

bool BlowFish::decryptMemory (
    const unsigned char* input, unsigned char* output, unsigned int length, unsigned char* iv, unsigned int ivOffset)
{
    return crypt (MBEDTLS_BLOWFISH_DECRYPT, input, output, length, iv, ivOffset);
}

bool BlowFish::crypt (int mode,
                      const unsigned char* input,
                      unsigned char* output,
                      unsigned int length,
                      unsigned char* iv,
                      unsigned int ivOffset)
{
    // The offset indexes the 8-byte IV, so 8 or more would reach past its end.
    if (! keyed || iv == nullptr || ivOffset >= MBEDTLS_BLOWFISH_BLOCKSIZE
        || (length > 0 && (input == nullptr || output == nullptr)))
        return false;

    if (length == 0)
        return true;

    // The primitive advances the offset; callers track it themselves, so it stays local.
    size_t offset = ivOffset;
    // The library rewrites iv as it goes. After offset 3 and 10 bytes, the caller continues at 13
    // mod 8 = 5.
    return mbedtls_blowfish_crypt_cfb64 (&context, mode, (size_t) length, &offset, iv, input, output) == 0;
}

} // namespace Dravo
