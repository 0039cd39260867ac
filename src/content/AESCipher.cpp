/*
 * Runs AES in CFB mode over a whole content, into a separate array or over the same buffer. Both
 * entry points measure key and iv first, then do the ciphering inside a wrapper that turns an
 * exception into one output line and false. Nothing is kept between calls, so each one starts
 * again from the given iv.
 */
#include "content/AESCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/modes.h>

#include <cstddef>
#include <iostream>

namespace opc {
namespace qxservices {
namespace detail {

namespace {

const std::size_t keyLength = 32;  // always AES-256
const std::size_t ivLength = CryptoPP::AES::BLOCKSIZE;

template <class Cipher>
void process(const opc::ByteArray& key, const opc::ByteArray& iv, std::uint8_t* out, const std::uint8_t* in,
             std::size_t count) {
    // No feedback size: the segment is one whole block (CFB128). The cipher takes exactly one
    // block of iv, so bytes beyond it are never read. out may be in itself.
    Cipher cipher(key.data(), keyLength, iv.data());
    // An empty content may come with null pointers, so the cipher is not called for it.
    if (count != 0) {
        cipher.ProcessData(out, in, count);
    }
}

void process(CipherDirection direction, const opc::ByteArray& key, const opc::ByteArray& iv, std::uint8_t* out,
             const std::uint8_t* in, std::size_t count) {
    if (direction == CipherDirection::Encrypt) {
        // Encryption feeds back the bytes it writes and decryption the bytes it reads, so the two
        // classes cannot stand in for each other.
        process<CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption>(key, iv, out, in, count);
    } else {
        process<CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption>(key, iv, out, in, count);
    }
}

bool keyAndIVFit(const opc::ByteArray& key, const opc::ByteArray& iv) {
    // Must pass before process runs, which reads 32 and 16 bytes whatever the sizes are. Longer
    // values pass: a 40-byte key fits, a 31-byte key does not.
    return key.size() >= keyLength && iv.size() >= ivLength;
}

}  // namespace

bool runReportingCipherErrors(CipherDirection direction, const std::function<void()>& work) {
    const bool encrypt = direction == CipherDirection::Encrypt;
    try {
        work();
    } catch (const CryptoPP::Exception& error) {
        std::cout << (encrypt ? "An error within the encryption library occurred:"
                              : "An error within the decryption library occurred:")
                  << error.what() << std::endl;
        return false;
    } catch (...) {
        std::cout << (encrypt ? "An error during the encryption process occurred."
                              : "An error during the decryption process occurred.")
                  << std::endl;
        return false;
    }
    return true;
}

bool cipherAESCFB(CipherDirection direction, const opc::ByteArray& key, const opc::ByteArray& iv,
                  const opc::ByteArray& in, opc::ByteArray& out) {
    if (!keyAndIVFit(key, iv)) {
        return false;
    }
    return runReportingCipherErrors(direction, [&] {
        // Resized inside the wrapper, so a failed allocation also ends as false.
        out.resize(in.size());
        process(direction, key, iv, out.data(), in.data(), in.size());
    });
}

bool cipherAESCFBInPlace(CipherDirection direction, const opc::ByteArray& key, const opc::ByteArray& iv,
                         ContentBuffer& content) {
    if (!keyAndIVFit(key, iv)) {
        return false;
    }
    return runReportingCipherErrors(
        direction, [&] { process(direction, key, iv, content.data(), content.data(), content.size()); });
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
