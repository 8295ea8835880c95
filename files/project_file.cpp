/*
 * Writes and reads the project container as one sequence: eight signature bytes, the manifest, the
 * parameter text and the script as length-prefixed sections, an image count, one length-prefixed
 * blob per image and perhaps a depth-model blob. The manifest's "image.N." keys describe the image
 * blobs, so blob order and numbering have to agree. Writing checks each section's size against the
 * 32-bit length field before the target is opened. Reading rebuilds the fields from the manifest,
 * which also keeps keys unknown here so that the next save can carry them on.
 */
#include "files/project_file.h"

#include "files/param_bounds.h"

#include "engine/param_text.h"
#include "files/named_file.h"
#include "files/pproject_limits.h"
#include "files/safe_save.h"

#include <QFile>
#include <QIODevice>
#include <QSet>

#include <array>
#include <cstdint>

namespace {

// Only the first eight characters go into the file; the terminating zero does not.
constexpr char kMagic[] = "QVPROJ01";
constexpr qint64 kChunk = 8 * 1024 * 1024;
constexpr qint64 kMaxSection = 0xFFFFFFFFll;
// The only roles put into the manifest and read back from it; another name in ProjectData::roles
// gets no manifest line.
constexpr std::array<const char*, 5> kRoles = {"source", "starless", "stars", "starmask", "depthmap"};

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// Low byte first: 258 (0x102) becomes 02 01 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Writes the keys this code sets itself first, then carries over the remaining ones of
// data.manifest. The set of handled keys makes sure that none is written twice and that an old
// value cannot come after a fresh one, where parseProjectManifest would let it win.
QByteArray buildManifest(const ProjectData& data)
{
    QStringList lines;
    QSet<QString> handled;
    const auto put = [&](const QString& key, const QString& value) {
        lines << key + QLatin1Char('=') + value;
        handled.insert(key);
    };
    // Keeps a manifest value in its fixed place; an absent key writes nothing.
    const auto copy = [&](const QString& key) {
        const auto it = data.manifest.constFind(key);
        if (it != data.manifest.constEnd()) lines << key + QLatin1Char('=') + it.value();
        handled.insert(key);
    };

    put("format", "1");
    put("sourceMode", QString::number(data.params.starInputMode));
    copy("stars.synthetic");
    for (const char* role : kRoles) {
        const QString key = QStringLiteral("role.") + QLatin1String(role);
        const QString id = data.roles.value(QLatin1String(role));
        if (!id.isEmpty()) put(key, id);
        handled.insert(key);
    }
    put("image.count", QString::number(data.images.size()));
    for (qsizetype i = 0; i < data.images.size(); ++i) {
        const ProjectImage& image = data.images[i];
        const QString stem = QStringLiteral("image.%1.").arg(i);
        put(stem + "id", image.id);
        put(stem + "w", QString::number(image.width));
        put(stem + "h", QString::number(image.height));
        put(stem + "wcs", image.hasWcs ? "1" : "0");
    }
    for (const char* group : {"flyby", "histogram", "depthedit"})
        for (const char* item : {"open", "x", "y"})
            copy(QStringLiteral("layout.%1.%2").arg(QLatin1String(group), QLatin1String(item)));
    put("preview.view", QString::number(data.previewView));
    put("preview.synStars", "0");
    if (!data.depthModel.isEmpty()) put("depthModel.present", "1");
    // Marked even when no line was written, so a "1" left in the manifest from an earlier read is
    // not carried over once the model is gone.
    handled.insert("depthModel.present");
    handled.insert("preview.depthMap");

    // Role and image keys are rebuilt from the data above. Carrying old ones over would bring back
    // cleared roles, or an "image.3.id" when just two images remain.
    for (auto it = data.manifest.constBegin(); it != data.manifest.constEnd(); ++it) {
        const QString& key = it.key();
        if (handled.contains(key) || key.startsWith(QLatin1String("role.")) ||
            key.startsWith(QLatin1String("image.")))
            continue;
        lines << key + QLatin1Char('=') + it.value();
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// One section read back: a 32-bit length no larger than what is left of
// the file, then that many bytes. Nothing is allocated before the check.
bool readSection(QFile& file, QByteArray& out)
{
    char raw[4];
    if (file.read(raw, 4) != 4) return false;
    quint32 length = 0;
    // uchar first: a plain char may be signed, and a byte such as 0x80 would then set all the
    // higher bits of the length.
    for (int i = 0; i < 4; ++i) length |= quint32(uchar(raw[i])) << (8 * i);
    if (qint64(length) > file.size() - file.pos()) return false;
    out.resize(qsizetype(length));
    qint64 done = 0;
    // A read may return fewer bytes than asked for, so this goes on until the section is full.
    while (done < qint64(length)) {
        const qint64 got = file.read(out.data() + done, qint64(length) - done);
        if (got < 1) return false;
        done += got;
    }
    return true;
}

// The count is not checked against the file size here; when it is too large, the image loop in
// readProjectFile fails at the first section it cannot read.
bool readCount(QFile& file, quint32& count)
{
    char raw[4];
    if (file.read(raw, 4) != 4) return false;
    count = 0;
    for (int i = 0; i < 4; ++i) count |= quint32(uchar(raw[i])) << (8 * i);
    return true;
}

} // namespace

// Returns an empty text when the size fits. 4294967295 bytes still do; one byte more is refused
// and shown as "4.00 GB".
QString projectSectionLimitError(const QString& what, qint64 size)
{
    if (size <= kMaxSection) return {};
    return QStringLiteral("%1 is %2 GB, past the 4 GB limit for one image in a project file. Save the layers at a "
                          "smaller size, or store the depth map at the image's own resolution.")
        .arg(what, QString::number(double(size) / double(1ll << 30), 'f', 2));
}

const ProjectImage* ProjectData::imageByRole(const QString& role) const
{
    const QString id = roles.value(role);
    // Stops here so that an unset role does not match an image whose id is empty.
    if (id.isEmpty()) return nullptr;
    for (const ProjectImage& image : images)
        if (image.id == id) return &image;
    return nullptr;
}

// A repeated key keeps its last value. "a=b=c" gives key "a" and value "b=c"; a line without '='
// or beginning with it is skipped.
QMap<QString, QString> parseProjectManifest(const QString& text)
{
    QMap<QString, QString> map;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        map.insert(line.left(eq).trimmed(), line.mid(eq + 1));
    }
    return map;
}

bool writeProjectFile(const QString& path, const ProjectData& data, QString* error,
                      const std::function<void(double)>& progress)
{
    const QByteArray manifest = buildManifest(data);
    const QByteArray paramText = paramsToText(data.params, data.outputMode, data.roles, data.unknownParams).toUtf8();
    const QByteArray script = data.flybyScript.toUtf8();

    for (const ProjectImage& image : data.images) {
        const QString limit = projectSectionLimitError("Image '" + image.id + "'", image.data.size());
        if (!limit.isEmpty()) return setError(error, limit), false;
    }
    if (const QString limit = projectSectionLimitError("The depth model", data.depthModel.size()); !limit.isEmpty())
        return setError(error, limit), false;
    // A text section past 4 GB would wrap its length field and make the
    // rest of the file unreadable; refuse it the same way.
    const std::array<std::pair<const char*, qsizetype>, 3> texts = {
        {{"The manifest", manifest.size()}, {"The parameter text", paramText.size()}, {"The flyby script", script.size()}}};
    for (const auto& [what, size] : texts)
        if (const QString limit = projectSectionLimitError(QLatin1String(what), size); !limit.isEmpty())
            return setError(error, limit), false;

    qint64 total = data.depthModel.size();
    for (const ProjectImage& image : data.images) total += image.data.size();
    if (total < 1) total = 1;
    qint64 done = 0;
    const auto report = [&](double f) {
        if (progress) progress(f);
    };

    // Runs inside saveFileAtomically on the temporary; returning false cancels the save.
    const auto writer = [&](QIODevice& file) {
        const auto putSection = [&](const QByteArray& bytes) {
            return writeAllBytes(file, le32(quint32(bytes.size())).constData(), 4) &&
                   writeAllBytes(file, bytes.constData(), bytes.size());
        };
        bool ok = writeAllBytes(file, kMagic, 8) && putSection(manifest) && putSection(paramText) &&
                  putSection(script) && writeAllBytes(file, le32(quint32(data.images.size())).constData(), 4);
        if (ok) report(0.02);
        const auto putBlob = [&](const QByteArray& blob) {
            if (!writeAllBytes(file, le32(quint32(blob.size())).constData(), 4)) return false;
            // Chunks let the progress move: with 16 MiB in total, the first 8 MiB chunk reports
            // 0.50 and the second 0.98. An empty image still writes its zero length, which keeps
            // the reader in step.
            for (qint64 at = 0; at < blob.size(); at += kChunk) {
                const qint64 n = std::min<qint64>(kChunk, blob.size() - at);
                if (!writeAllBytes(file, blob.constData() + at, n)) return false;
                done += n;
                report(0.02 + 0.96 * double(done) / double(total));
            }
            return true;
        };
        for (qsizetype i = 0; ok && i < data.images.size(); ++i) ok = putBlob(data.images[i].data);
        if (ok && !data.depthModel.isEmpty()) ok = putBlob(data.depthModel);
        return ok;
    };

    switch (saveFileAtomically(path, writer)) {
    case SaveOutcome::CannotOpen: return setError(error, "Cannot write: " + path), false;
    case SaveOutcome::WriteFailed: return setError(error, "Write failed (disk full?): " + path), false;
    case SaveOutcome::Saved: break;
    }
    report(1.0);
    return true;
}

bool readProjectFile(const QString& path, ProjectData& out, QString* error)
{
    QFile file(path);
    QString refusal;
    if (!openNamedFile(file, kProjectFileKind, &refusal))
        return setError(error, refusal.isEmpty() ? "Cannot open: " + path : refusal), false;
    if (file.read(8) != QByteArray(kMagic, 8)) return setError(error, "Not a Quarvel project (bad signature)."), false;

    QByteArray manifest, paramText, script;
    quint32 count = 0;
    if (!readSection(file, manifest) || !readSection(file, paramText) || !readSection(file, script) ||
        !readCount(file, count))
        return setError(error, "Truncated project header."), false;

    // First change to out; the header sections have been read into locals by now.
    out = ProjectData();
    out.manifest = parseProjectManifest(QString::fromUtf8(manifest));
    out.flybyScript = QString::fromUtf8(script);
    paramsFromText(QString::fromUtf8(paramText), out.params, &out.outputMode, &out.unknownParams);
    boundReadParams(out.params);
    // Without the key the default of ProjectData stays.
    if (out.manifest.contains("preview.view")) out.previewView = out.manifest.value("preview.view").toInt();

    for (quint32 i = 0; i < count; ++i) {
        ProjectImage image;
        if (!readSection(file, image.data)) return setError(error, "Corrupt image blob."), false;
        const QString stem = QStringLiteral("image.%1.").arg(i);
        image.id = out.manifest.value(stem + "id");
        image.width = out.manifest.value(stem + "w").toInt();
        image.height = out.manifest.value(stem + "h").toInt();
        image.hasWcs = out.manifest.value(stem + "wcs") == QLatin1String("1");
        out.images.append(std::move(image));
    }
    for (const char* role : kRoles) {
        const QString id = out.manifest.value(QStringLiteral("role.") + QLatin1String(role));
        if (!id.isEmpty()) out.roles.insert(QLatin1String(role), id);
    }
    if (out.manifest.value("depthModel.present") == QLatin1String("1") && file.size() - file.pos() >= 4) {
        QByteArray blob;
        // A cut model is not an error: depthModel stays empty while the manifest still announces
        // it, which is what projectDepthModelUnread looks for.
        if (readSection(file, blob)) out.depthModel = std::move(blob);
    }
    return true;
}

bool projectDepthModelUnread(const ProjectData& data) {
    return data.depthModel.isEmpty() && data.manifest.value(QStringLiteral("depthModel.present")) == QLatin1String("1");
}
