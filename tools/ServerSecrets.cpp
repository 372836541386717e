// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ServerSecrets.h"

#include "core/CertificateFingerprint.h"
#include "core/CoreError.h"
#include "net/ServerIdentity.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void freeBio(BIO* bio)
{
    BIO_free(bio);
}
using Bio = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;

// OpenSSL's own reason for the last failure, for the message.
[[noreturn]] void fail(const char* what)
{
    const unsigned long code = ERR_get_error();
    char reason[256] = "sem detalhe";
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw CoreError(QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(reason)));
}

Key makeKey()
{
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) <= 0)
        fail("não foi possível preparar a chave");
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_keygen(context.get(), &made) <= 0)
        fail("não foi possível gerar a chave");
    return Key(made);
}

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        fail("não foi possível montar o certificado");
}

Certificate makeCertificate(EVP_PKEY* key, const QString& commonName)
{
    Certificate certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1)
        fail("não foi possível montar o certificado");

    // A random positive serial, as for any certificate: two made here never share one.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail("o gerador de números aleatórios falhou");
    serial[0] &= 0x7F;
    Number number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())))
        fail("não foi possível montar o certificado");

    // A day back, so a workstation whose clock runs behind takes it too.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 60 * 60)
        || !X509_time_adj_ex(
            X509_getm_notAfter(certificate.get()), ServerSecrets::kCertificateDays, 0, nullptr))
        fail("não foi possível montar o certificado");

    X509_NAME* name = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8().left(64);
    if (X509_NAME_add_entry_by_txt(
            name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Kelvarin"), -1, -1, 0)
            != 1
        || X509_NAME_add_entry_by_txt(
               name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0)
            != 1
        || X509_set_issuer_name(certificate.get(), name) != 1 || X509_set_pubkey(certificate.get(), key) != 1)
        fail("não foi possível montar o certificado");

    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");

    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        fail("não foi possível assinar o certificado");
    return certificate;
}

// The PEM text of a memory BIO. The key's BIO is a secure one, cleared when freed.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, size) : QByteArray();
}

// Mode 0600 from the moment the file exists, and never over a file that is already there.
void writeNew(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    const bool opened = file.open(
        QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened) {
        bytes.fill('\0');
        if (file.exists())
            throw CoreError(QStringLiteral("%1 já existe").arg(QDir::toNativeSeparators(path)));
        throw CoreError(QStringLiteral("não foi possível criar %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const bool written = file.write(bytes) == bytes.size() && file.flush()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    bytes.fill('\0');
    const QString error = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(path);
        throw CoreError(
            QStringLiteral("não foi possível gravar %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
}

} // namespace

QString ServerSecrets::makeIdentity(const QString& folder, const QString& commonName)
{
    if (!QDir(folder).exists())
        throw CoreError(QStringLiteral("a pasta %1 não existe").arg(QDir::toNativeSeparators(folder)));
    const QString keyPath = ServerIdentity::keyPath(folder);
    const QString certificatePath = ServerIdentity::certificatePath(folder);
    for (const QString& path : { keyPath, certificatePath }) {
        if (QFile::exists(path))
            throw CoreError(QStringLiteral("%1 já existe").arg(QDir::toNativeSeparators(path)));
    }

    const Key key = makeKey();
    const Certificate certificate = makeCertificate(key.get(), commonName);

    Bio keyBio(BIO_new(BIO_s_secmem()));
    if (!keyBio
        || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("não foi possível escrever a chave");
    Bio certificateBio(BIO_new(BIO_s_mem()));
    if (!certificateBio || PEM_write_bio_X509(certificateBio.get(), certificate.get()) != 1)
        fail("não foi possível escrever o certificado");

    unsigned char* der = nullptr;
    const int derSize = i2d_X509(certificate.get(), &der);
    if (derSize <= 0)
        fail("não foi possível ler o certificado");
    const QByteArray derBytes(reinterpret_cast<const char*>(der), derSize);
    OPENSSL_free(der);

    QByteArray keyPem = bioBytes(keyBio.get());
    QByteArray certificatePem = bioBytes(certificateBio.get());
    writeNew(keyPath, keyPem);
    try {
        writeNew(certificatePath, certificatePem);
    } catch (...) {
        QFile::remove(keyPath);
        throw;
    }
    return CertificateFingerprint::toText(CertificateFingerprint::ofDer(derBytes));
}

QByteArray ServerSecrets::makeToken()
{
    unsigned char random[kTokenBytes];
    if (RAND_bytes(random, sizeof random) != 1)
        fail("o gerador de números aleatórios falhou");
    const QByteArray token = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    OPENSSL_cleanse(random, sizeof random);
    return token;
}
