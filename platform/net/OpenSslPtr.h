// Owners of OpenSSL objects: an OpenSslPtr<T> frees its object with OpenSSL's function for T
// (SSL_free, SSL_CTX_free, X509_free, ...) when it goes, so that no path out of a function
// forgets one. Only OpenSSL's type names come with this header, not its declarations.
#pragma once

#include <openssl/types.h>

#include <memory>

typedef struct ssl_session_st SSL_SESSION;
typedef struct X509_extension_st X509_EXTENSION;

namespace tarnwick::net {

struct OpenSslFree {
  void operator()(SSL* ssl) const noexcept;
  void operator()(SSL_CTX* ctx) const noexcept;
  void operator()(SSL_SESSION* session) const noexcept;
  void operator()(BIO* bio) const noexcept;  // the BIO and the BIOs chained to it
  void operator()(X509* certificate) const noexcept;
  void operator()(X509_EXTENSION* extension) const noexcept;
  void operator()(EVP_PKEY* key) const noexcept;
};

template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

}  // namespace tarnwick::net
