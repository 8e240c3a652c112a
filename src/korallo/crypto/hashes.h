#pragma once

#include <QByteArray>

#include <initializer_list>

namespace korallo {

QByteArray sha1(const QByteArray& data);
QByteArray sha256(const QByteArray& data);
// SHA-1 / SHA-256 of the concatenation, without building it.
QByteArray sha1(std::initializer_list<QByteArray> parts);
QByteArray sha256(std::initializer_list<QByteArray> parts);

// PBKDF2 with HMAC-SHA-512.
QByteArray pbkdf2Sha512(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// Byte-wise equality whose time does not depend on where the inputs differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace korallo
