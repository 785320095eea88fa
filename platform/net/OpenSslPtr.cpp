#include "platform/net/OpenSslPtr.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tarnwick::net {

void OpenSslFree::operator()(SSL* ssl) const noexcept {
  SSL_free(ssl);
}
void OpenSslFree::operator()(SSL_CTX* ctx) const noexcept {
  SSL_CTX_free(ctx);
}
void OpenSslFree::operator()(SSL_SESSION* session) const noexcept {
  SSL_SESSION_free(session);
}
void OpenSslFree::operator()(BIO* bio) const noexcept {
  BIO_free_all(bio);
}
void OpenSslFree::operator()(X509* certificate) const noexcept {
  X509_free(certificate);
}
void OpenSslFree::operator()(X509_EXTENSION* extension) const noexcept {
  X509_EXTENSION_free(extension);
}
void OpenSslFree::operator()(EVP_PKEY* key) const noexcept {
  EVP_PKEY_free(key);
}

}  // namespace tarnwick::net
