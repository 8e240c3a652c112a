/*
 * Reads a TL schema line by line into constructors with their fields, in file order, leaving out
 * the functions section. A second helper unwraps the element type of a vector.
 */
#include "support/tl_schema.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

namespace kelpbox::testing {

std::vector<SchemaCtor> readSchemaTypes(const QString& path, const std::set<std::string>& commented) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString());
    // Captures name, hex id, fields and result type; a result of two words, such as "Vector t",
    // does not match.
    static const QRegularExpression decl(QStringLiteral(R"(^([\w.]+)#([0-9a-f]+)((?:\s+[^=]+?)?)\s*=\s*([\w.]+)\s*;)"));
    std::vector<SchemaCtor> out;
    bool functions = false;
    for (QString line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        line = line.trimmed();
        if (line == u"---functions---")
            functions = true;
        else if (line == u"---types---")
            functions = false;
        // A commented-out declaration counts when its name is listed: with "foo" in the set,
        // "//foo#1a = Bar;" is read as live.
        if (line.startsWith(u"//") && commented.count(line.mid(2).section(u'#', 0, 0).toStdString()))
            line = line.mid(2);
        const auto m = decl.match(line);
        if (functions || !m.hasMatch() || line.contains(u" [ "))
            continue;
        SchemaCtor c;
        c.name = m.captured(1).toStdString();
        c.id = m.captured(2).toUInt(nullptr, 16);
        c.type = m.captured(4).toStdString();
        for (const QString& word : m.captured(3).split(u' ', Qt::SkipEmptyParts)) {
            SchemaField f;
            const auto colon = word.indexOf(u':');
            f.name = word.left(colon).toStdString();
            QString type = word.mid(colon + 1);
            // For "flags.3?string" the bit is 3, the type "string", and flagField the position of
            // "flags" among the fields already read, so the flags field must come first.
            if (const auto q = type.indexOf(u'?'); q >= 0) {
                const QString cond = type.left(q);
                const std::string flagName = cond.section(u'.', 0, 0).toStdString();
                f.bit = cond.section(u'.', 1, 1).toInt();
                for (std::size_t i = 0; i < c.fields.size(); ++i)
                    if (c.fields[i].name == flagName)
                        f.flagField = static_cast<int>(i);
                type = type.mid(q + 1);
            }
            f.type = type.toStdString();
            c.fields.push_back(f);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Strips one layer: "Vector<Vector<int>>" gives "Vector<int>". Anything else, "Vector<>" included,
// gives an empty string.
std::string vectorElement(const std::string& type) {
    if (type.size() > 8 && (type.rfind("Vector<", 0) == 0 || type.rfind("vector<", 0) == 0) && type.back() == '>')
        return type.substr(7, type.size() - 8);
    return {};
}

} // namespace kelpbox::testing
