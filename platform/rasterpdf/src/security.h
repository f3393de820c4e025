// The standard security handler: RC4 40 to 128 bits (R2, R3), AES-128 (R4)
// and AES-256 (R6) over libcrypto.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rasterpdf {

class Security {
 public:
  // method 0 RC4, 1 AES-128, 2 AES-256; false when the keys cannot be made.
  bool Init(int method, int keyBytes, const std::string& owner, const std::string& user, uint32_t permissions,
            const std::string& fileId);
  ~Security();
  // The /Encrypt dictionary (without "obj" framing).
  std::string Dictionary() const;
  // The bytes of a string or stream of object `obj`, encrypted.
  bool Encrypt(uint32_t obj, const unsigned char* data, size_t n, std::vector<unsigned char>& out) const;
  int Method() const { return method_; }

 private:
  int method_ = 0, bytes_ = 16;
  int32_t p_ = 0;
  std::vector<unsigned char> key_, o_, u_, oe_, ue_, perms_;
};

}  // namespace rasterpdf
