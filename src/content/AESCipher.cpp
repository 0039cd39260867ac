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
void process(const opc::ByteArray& key, const opc::ByteArray& iv, const opc::ByteArray& in, opc::ByteArray& out) {
    // No feedback size: the segment is one whole block (CFB128). The cipher takes exactly one
    // block of iv, so bytes beyond it are never read.
    Cipher cipher(key.data(), keyLength, iv.data());
    out.resize(in.size());
    if (!in.empty()) {
        cipher.ProcessData(out.data(), in.data(), in.size());
    }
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
    if (key.size() < keyLength || iv.size() < ivLength) {
        return false;
    }
    return runReportingCipherErrors(direction, [&] {
        if (direction == CipherDirection::Encrypt) {
            process<CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption>(key, iv, in, out);
        } else {
            process<CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption>(key, iv, in, out);
        }
    });
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
