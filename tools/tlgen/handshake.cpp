// The auth-key exchange's objects as plain structs: they travel before any
// key exists and stay out of the registry's classes. The client writes some
// and reads the others; the other direction belongs to the test server.

#include "model.h"

#include <filesystem>
#include <sstream>

namespace tlgen {

namespace {

// Doubles as the check on field kinds: emit calls it for each field before it asks for a read or
// write statement, so those two may take whatever falls through their switch to be a vector of
// longs.
std::string fieldType(const Field& f, const std::string& where) {
    switch (f.type.kind) {
    case Kind::Int: return "std::int32_t";
    case Kind::Long: return "std::int64_t";
    case Kind::Int128:
    case Kind::Int256:
    case Kind::String:
    case Kind::Bytes: return "QByteArray";
    case Kind::Vector:
        // Only vectors of long pass; a vector of anything else breaks out to the throw below.
        if (f.type.element->kind == Kind::Long)
            return "QList<std::int64_t>";
        break;
    default: break;
    }
    throw GenError(where + ": the key exchange has no field like " + f.name);
}

std::string readStatement(const Field& f) {
    const std::string m = "v." + memberName(f.name);
    switch (f.type.kind) {
    case Kind::Int: return m + " = d.readInt32();";
    case Kind::Long: return m + " = d.readInt64();";
    case Kind::Int128: return m + " = d.readRawBytes(16);";
    case Kind::Int256: return m + " = d.readRawBytes(32);";
    case Kind::String:
    case Kind::Bytes: return m + " = d.readBytes();";
    default: break;
    }
    // Vector<long>: the vector's id is not checked, as the server's own
    // readers do not check it either.
    return "d.readUint32();\n    for (std::uint32_t i = 0, n = d.readUint32(); i < n; ++i)\n        " + m +
           ".append(d.readInt64());";
}

// Counterpart of readStatement, for use inside a member function: fields are named bare here,
// while the reader fills a local v. Lines after the first carry their own indent; the caller adds
// only the first one's.
std::string writeStatement(const Field& f) {
    const std::string m = memberName(f.name);
    switch (f.type.kind) {
    case Kind::Int: return "e.writeInt32(" + m + ");";
    case Kind::Long: return "e.writeInt64(" + m + ");";
    case Kind::Int128:
    case Kind::Int256: return "e.writeRaw(" + m + ");";
    case Kind::String:
    case Kind::Bytes: return "e.writeBytes(" + m + ");";
    default: break;
    }
    // The vector's id, the count, then the items: three longs come to 4 + 4 + 24 bytes.
    return "e.writeUint32(TlEncoder::kVectorId);\n    e.writeUint32(std::uint32_t(" + m +
           ".size()));\n    for (std::int64_t item : " + m + ")\n        e.writeInt64(item);";
}

// Returns a reference into `all`, so the vector must outlive it. The function flag is not looked
// at: a method can be listed like any object, and the first declaration of the name wins.
const Constructor& find(const std::vector<Constructor>& all, const std::string& name) {
    for (const Constructor& c : all)
        if (c.name == name)
            return c;
    throw GenError("handshake object " + name + " is not in the service schema");
}

} // namespace

// Both texts are built in full before either is written, so a GenError from an unknown name or
// field kind leaves the two files as they were.
void emitHandshake(const std::vector<Constructor>& all, const Manifest& manifest, const std::string& outDir) {
    std::ostringstream h, cpp;
    h << kBanner << "#pragma once\n\n"
      << "// The auth-key exchange's TL objects. Nonces are raw bytes (int128: 16,\n"
      << "// int256: 32); numbers are minimal big-endian TL strings.\n\n"
      << "#include <QByteArray>\n#include <QList>\n\n#include <cstdint>\n\n"
      << "namespace korallo {\nclass TlDecoder;\n}\n\nnamespace korallo::hs {\n";
    cpp << kBanner << "#include \"korallo/mtproto/handshake_objects.h\"\n\n"
        << "#include \"korallo/tl/tl_decoder.h\"\n#include \"korallo/tl/tl_encoder.h\"\n\n"
        << "namespace korallo::hs {\n";
    auto emit = [&](const std::string& name, bool send) {
        const Constructor& c = find(all, name);
        const std::string cls = pascalName(c.name);
        h << "\n// " << c.name << "#" << std::hex << c.id << std::dec << "\n";
        h << "struct " << cls << " {\n";
        h << "    static constexpr std::uint32_t kId = 0x" << std::hex << c.id << std::dec << "u;\n";
        for (const Field& f : c.fields) {
            const std::string type = fieldType(f, c.source);
            // Numbers need the initialiser, as a plain struct would leave them indeterminate;
            // QByteArray and QList start out empty by themselves.
            const bool number = f.type.kind == Kind::Int || f.type.kind == Kind::Long;
            h << "    " << type << " " << memberName(f.name) << (number ? " = 0" : "") << ";\n";
        }
        // Fields are written and read in schema order, which the wire form depends on, as it
        // carries no field names.
        if (send) {
            h << "\n    // The id, then the fields.\n    QByteArray encode() const;\n";
            cpp << "\nQByteArray " << cls << "::encode() const {\n    TlEncoder e;\n    e.writeUint32(kId);\n";
            for (const Field& f : c.fields)
                cpp << "    " << writeStatement(f) << "\n";
            cpp << "    return e.toBytes();\n}\n";
        } else {
            h << "\n    // The fields, the id already read. A short body fails with RangeError.\n"
              << "    static " << cls << " readFields(TlDecoder& d);\n";
            cpp << "\n" << cls << " " << cls << "::readFields(TlDecoder& d) {\n    " << cls << " v;\n";
            for (const Field& f : c.fields)
                cpp << "    " << readStatement(f) << "\n";
            cpp << "    return v;\n}\n";
        }
        h << "};\n";
    };
    // Each struct gets one direction, so a name belongs in just one of the two lists; in both, the
    // header would define it twice.
    for (const std::string& name : manifest.handshakeSend)
        emit(name, true);
    for (const std::string& name : manifest.handshakeReceive)
        emit(name, false);
    h << "\n} // namespace korallo::hs\n";
    cpp << "\n} // namespace korallo::hs\n";
    // The include line written into the .cpp names this same path, so the two have to change
    // together.
    const std::filesystem::path dir = std::filesystem::path(outDir) / "korallo" / "mtproto";
    writeIfChanged((dir / "handshake_objects.h").string(), h.str());
    writeIfChanged((dir / "handshake_objects.cpp").string(), cpp.str());
}

} // namespace tlgen
