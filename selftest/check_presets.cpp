/*
 * Tests preset reading, writing, scopes and signatures against in-memory parameter records and a
 * few probe files. One PresetRun goes through all parts in a fixed order; they share only the
 * report, the failure count and a temporary folder, so a failed part does not stop the next.
 * Reading, verifying and canonical bytes go through the PresetSubject and can be replaced by a
 * caller, while the writer, the header reader and the scope table are called directly. The failure
 * count becomes the report's result line and then the exit code.
 */
#include "selftest/check_presets.h"

#include "engine/param_text.h"
#include "files/preset_file.h"
#include "files/preset_listing.h"
#include "files/preset_signature.h"
#include "selftest/check_harness.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>

namespace {

// The loops below pass bare indexes up to this count, while single tests use the enumerators, so
// count, enumerators and the order of the qvpreset scope table must agree. A scope added without
// raising the count would escape every loop.
constexpr int kScopeCount = 7;
// Scope indexes by name, as the table orders them.
enum { Look = 0, Depth = 1, Narrowband = 2, Stars = 3, Stereo = 4, SynthStars = 5, ColorDepth = 6 };

// Splits at the first equals sign, so "a=b=c" gives key "a" with value "b=c". A key that occurs
// twice keeps its last value and counts once.
QMap<QString, QString> keyValueMap(const QString& text) {
    QMap<QString, QString> map;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips a line without an equals sign (-1) and one that starts with it (0), since neither
        // has a key.
        if (eq < 1) continue;
        map.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return map;
}

// Comparing records through this text covers every parameter the writer emits, without a list of
// fields to maintain here.
QString paramsTextOf(const qve::QVParams& params) { return paramsToText(params, 0, {}, {}); }

// A record with values set in several scopes. The preset applied over it is written from default
// parameters, so a key that leaks across scopes shows up wherever the two records differ.
qve::QVParams mixedRecord() {
    qve::QVParams p;
    p.smoothness = 9;
    p.colorDepthWeight = 0.33f;
    p.starPlane = 0.75f;
    p.starFwhm = 4.2f;
    p.parallaxAmount = 33;
    p.postGamma = 2.5f;
    p.wiggleFrames = 47;
    return p;
}

// Parameters are floats compared with double literals: 1.7f is about 0.00000005 above 1.7, so
// exact equality would fail. The limit itself still counts as near.
bool near(double value, double wanted, double tolerance) { return std::fabs(value - wanted) <= tolerance; }

// Holds what the parts share. The report is not owned and the subject is kept by reference, so
// both must outlive the run.
class PresetRun {
public:
    PresetRun(QString* report, const PresetSubject& subject) : report_(report), subject_(subject) {}

    // The call order fixes the order of the report lines. Each part starts from its own records
    // and texts, so parts can be moved without changing their verdicts.
    int run() {
        scopeTable();
        writerPerScope();
        outOfScopeSplice();
        lookRoundTrip();
        strayKey();
        clamping();
        refusedTexts();
        partialPreset();
        limits();
        sectionSwitches();
        folders();
        headerOfWrittenPreset();
        fileWithoutHeader();
        scopeLists();
        scopeAndListForms();
        bundles();
        signatures();
        return failures_;
    }

private:
    // Adds a labelled line without touching the failure count.
    void info(const QString& label, const QString& value) { appendReportLine(report_, label + QLatin1Char('\t') + value); }
    void fail(const QString& message) {
        appendReportLine(report_, QStringLiteral("FAIL\t") + message);
        ++failures_;
    }
    // The message is an argument, so it is built even when the condition holds.
    void require(bool condition, const QString& message) {
        if (!condition) fail(message);
    }
    // The probe files live here: fixed names in the shared temporary folder
    // could be links placed there to make the check write elsewhere.
    QString tempFile(const QString& name) {
        // Created on first use and then kept, so all probe files of one run share a folder that
        // disappears with this object.
        if (!folder_) folder_ = std::make_unique<QTemporaryDir>();
        // A folder that could not be made yields an empty path, which writeText reports as a
        // failed write.
        return folder_->isValid() ? folder_->filePath(name) : QString();
    }
    static bool writeText(const QString& path, const QString& text) {
        if (path.isEmpty()) return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        const QByteArray bytes = text.toUtf8();
        // QFile buffers its writes, so a full count from write does not yet prove that the bytes
        // went out. The flush brings such an error to light while it can still be returned, as
        // close returns nothing.
        const bool whole = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        return whole;
    }

    void scopeTable();
    void writerPerScope();
    void outOfScopeSplice();
    void lookRoundTrip();
    void strayKey();
    void clamping();
    void refusedTexts();
    void partialPreset();
    void limits();
    void sectionSwitches();
    void folders();
    void headerOfWrittenPreset();
    void fileWithoutHeader();
    void scopeLists();
    void scopeAndListForms();
    void bundles();
    void signatures();

    QString* report_;
    const PresetSubject& subject_;
    int failures_ = 0;
    std::unique_ptr<QTemporaryDir> folder_;
};

// Checks that the scopes divide the keys among themselves: none is empty, no key occurs twice, and
// the parameter parser knows each key. Other parts build on this, for example when they add up the
// key counts of several scopes.
void PresetRun::scopeTable() {
    int total = 0;
    QSet<QString> earlier;
    for (int scope = 0; scope < kScopeCount; ++scope) {
        const QString name = qvpreset::scopeName(scope);
        const QStringList keys = qvpreset::scopeKeys(scope);
        info(QStringLiteral("scope"), name + QLatin1Char('\t') + QString::number(qvpreset::scopeKeyCount(scope)));
        total += qvpreset::scopeKeyCount(scope);
        if (keys.isEmpty()) fail(QStringLiteral("scope %1 is empty").arg(name));
        // Two sets tell the two errors apart: this one finds a repeat within the scope, the outer
        // one a key taken by an earlier scope.
        QSet<QString> here;
        for (const QString& key : keys) {
            if (here.contains(key)) fail(QStringLiteral("%1: duplicate key %2").arg(name, key));
            if (earlier.contains(key)) fail(QStringLiteral("%1: key %2 also appears in another scope").arg(name, key));
            here.insert(key);
            qve::QVParams params;
            int mode = 0;
            QStringList foreign;
            // The parser puts a key it does not know into the foreign list, so an empty list
            // afterwards means the key was recognised. The value 0 is only there to make a
            // complete line.
            paramsFromText(key + QStringLiteral("=0"), params, &mode, &foreign);
            if (!foreign.isEmpty()) fail(QStringLiteral("%1: key %2 is not parsed by paramsFromText").arg(name, key));
        }
        // Merged only after the scope is finished; done inside the loop, a repeat within one scope
        // would also be reported as belonging to another.
        earlier.unite(here);
    }
    info(QStringLiteral("keys"), QString::number(total));
}

// Two tests together pin down the written keys: none may lie outside the scope, and their number
// must equal the scope's. Either one alone would miss a case, a missing key or a foreign one.
void PresetRun::writerPerScope() {
    PresetHeader header;
    header.name = QStringLiteral("t");
    for (int scope = 0; scope < kScopeCount; ++scope) {
        const QString name = qvpreset::scopeName(scope);
        const auto map = keyValueMap(qvpreset::writePresetForScope(qve::QVParams(), scope, header));
        int count = 0;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Header lines share the key=value form but are not parameters, so they must not enter
            // the count.
            if (it.key().startsWith(QStringLiteral("preset."))) continue;
            ++count;
            if (!qvpreset::scopeHasKey(scope, it.key()))
                fail(QStringLiteral("write(%1) emitted out-of-scope key %2").arg(name, it.key()));
        }
        if (count != qvpreset::scopeKeyCount(scope)) {
            fail(QStringLiteral("write(%1) emitted %2 keys, scope has %3")
                     .arg(name)
                     .arg(count)
                     .arg(qvpreset::scopeKeyCount(scope)));
        }
    }
}

// Appends one foreign key to a valid preset of each scope, applies it to a mixed record and
// compares the record's text before and after. The foreign key must be reported, and nothing
// outside the scope may change.
void PresetRun::outOfScopeSplice() {
    for (int scope = 0; scope < kScopeCount; ++scope) {
        const QString name = qvpreset::scopeName(scope);
        // The added key has to be foreign to the scope under test: postGamma belongs to look, so
        // look gets parallaxAmount from stereo instead.
        const QString text = qvpreset::writePresetForScope(qve::QVParams(), scope, PresetHeader()) +
                             (scope == Look ? QStringLiteral("parallaxAmount=77\n") : QStringLiteral("postGamma=1.234\n"));
        qve::QVParams target = mixedRecord();
        // Taken before the read, because the read changes the target in place.
        const auto before = keyValueMap(paramsTextOf(target));
        const PresetReadResult r = subject_.read(text, target);
        if (!r.ok) {
            fail(QStringLiteral("read(%1): %2").arg(name, r.error));
            continue;
        }
        if (r.outsideScopeKeys.isEmpty()) fail(QStringLiteral("%1: a spliced out-of-scope key was not rejected").arg(name));
        const auto after = keyValueMap(paramsTextOf(target));
        for (auto it = before.begin(); it != before.end(); ++it) {
            // Keys of the scope itself may change, since the preset carries them.
            if (qvpreset::scopeHasKey(scope, it.key())) continue;
            // A key that vanished from the text gives an empty value here and so counts as changed
            // unless it was empty before.
            const QString now = after.value(it.key());
            if (now != it.value())
                fail(QStringLiteral("applying %1 changed out-of-scope key %2 (%3 -> %4)").arg(name, it.key(), it.value(), now));
        }
    }
}

// Writes two changed values, reads them into a default record and expects them back, with every
// key of the scope applied and none missing.
void PresetRun::lookRoundTrip() {
    qve::QVParams source;
    source.postGamma = 1.7f;
    source.postSaturation = 0.4f;
    qve::QVParams target;
    const PresetReadResult r = subject_.read(qvpreset::writePresetForScope(source, Look, PresetHeader()), target);
    if (!r.ok) {
        fail(QStringLiteral("look round trip did not load: ") + r.error);
        return;
    }
    require(near(target.postGamma, 1.7, 0.0001), QStringLiteral("postGamma did not survive the round trip"));
    require(near(target.postSaturation, 0.4, 0.0001), QStringLiteral("postSaturation did not survive the round trip"));
    // Two matching values do not show that the other keys were read; the count covers those.
    if (r.appliedCount != qvpreset::scopeKeyCount(Look))
        fail(QStringLiteral("look applied %1 keys, scope has %2").arg(r.appliedCount).arg(qvpreset::scopeKeyCount(Look)));
    if (!r.missingKeys.isEmpty())
        fail(QStringLiteral("a freshly written preset reported missing keys: ") + r.missingKeys.join(QLatin1Char(',')));
}

// One foreign key must not cost the user the rest of the preset: starPlane is reported and left
// alone, while postGamma still becomes 1.5.
void PresetRun::strayKey() {
    qve::QVParams target;
    // The default is remembered from the record itself, so the test does not depend on a
    // particular number.
    const double plane = target.starPlane;
    const PresetReadResult r =
        subject_.read(QStringLiteral("preset.format=1\npreset.scope=look\npostGamma=1.5\nstarPlane=0.25\n"), target);
    if (!r.ok) {
        fail(QStringLiteral("a preset with one stray key was refused entirely"));
        return;
    }
    require(r.outsideScopeKeys.contains(QStringLiteral("starPlane")),
            QStringLiteral("out-of-scope starPlane was not reported as rejected"));
    require(near(target.starPlane, plane, 0.000001), QStringLiteral("out-of-scope starPlane was applied anyway"));
    require(near(target.postGamma, 1.5, 0.0001), QStringLiteral("the in-scope key was not applied"));
}

// Feeds a value far above the usual range and takes the expected bound from the range table, not
// from a number written here.
void PresetRun::clamping() {
    qve::QVParams target;
    const PresetReadResult r = subject_.read(QStringLiteral("preset.format=1\npreset.scope=look\npostGamma=999\n"), target);
    const ParamRange* row = findParamRange("postGamma");
    info(QStringLiteral("postGammaInRangeTable"), row ? QStringLiteral("yes") : QStringLiteral("no"));
    if (row) require(r.clampedKeys.contains(QStringLiteral("postGamma")), QStringLiteral("postGamma=999 was not reported as clamped"));
    // If the table's row ended at 5, 999 would be cut to 5 and a result above that would fail.
    // Without a row the bound stays 999.
    const double bound = row ? std::min(std::max(999.0, row->min), row->max) : 999.0;
    require(!(target.postGamma > bound + 0.000001), QStringLiteral("postGamma was not actually bounded"));
}

// Each text has one thing wrong with its header but carries the same postGamma=1.5, so a reader
// that applies values before it has checked the header is caught.
void PresetRun::refusedTexts() {
    qve::QVParams target;
    const double gamma = target.postGamma;
    const struct {
        const char* text;
        const char* message;
    } texts[] = {
        {"postGamma=1.5\n", "a file with no preset.format was accepted"},
        {"preset.format=1\npreset.scope=nope\npostGamma=1.5\n", "an unknown scope was accepted"},
        {"preset.format=99\npreset.scope=look\npostGamma=1.5\n", "an unsupported format was accepted"},
    };
    for (const auto& t : texts) require(!subject_.read(QString::fromLatin1(t.text), target).ok, QString::fromLatin1(t.message));
    // One comparison after the loop is enough, because all the texts were read into the same
    // record.
    require(near(target.postGamma, gamma, 0.000001), QStringLiteral("a refused preset still changed a parameter"));
}

void PresetRun::partialPreset() {
    qve::QVParams target;
    const PresetReadResult r =
        subject_.read(QStringLiteral("preset.format=1\npreset.scope=colordepth\ncolorDepthWeight=0.5\n"), target);
    if (!r.ok) {
        fail(QStringLiteral("a partial preset was refused: ") + r.error);
        return;
    }
    // The text names one key of the scope, so all the others must be listed as missing: with 6
    // keys in the scope, 5.
    const int expected = qvpreset::scopeKeyCount(ColorDepth) - 1;
    if (r.missingKeys.size() != expected)
        fail(QStringLiteral("drift: reported %1 missing, expected %2").arg(r.missingKeys.size()).arg(expected));
}

// Goes over the two limits one at a time, taking them from qvpreset so that the test follows when
// they change.
void PresetRun::limits() {
    qve::QVParams target;
    const QString head = QStringLiteral("preset.format=1\npreset.scope=look\n");
    // The filler alone exceeds the byte limit by 16, before the header is added.
    require(!subject_.read(head + QString(qvpreset::maxPresetBytes() + 16, QLatin1Char('x')), target).ok,
            QStringLiteral("an oversized preset was accepted"));
    // With the two header lines this comes to 10 lines more than allowed.
    require(!subject_.read(head + QStringLiteral("# filler\n").repeated(qvpreset::maxPresetLines() + 8), target).ok,
            QStringLiteral("a preset with too many lines was accepted"));
}

// Applying a preset to a section that is switched off would show no effect, so enableForScope has
// to turn on the section that belongs to the scope.
void PresetRun::sectionSwitches() {
    const struct {
        // A pointer to member lets one loop set and test a different flag for each row.
        bool qve::QVParams::*flag;
        int scope;
        const char* message;
    } switches[] = {
        {&qve::QVParams::postEnabled, Look, "applying a look preset left the Post section off"},
        {&qve::QVParams::colorDepthEnabled, ColorDepth, "applying a colordepth preset left the section off"},
        {&qve::QVParams::narrowbandEnabled, Narrowband, "applying a narrowband preset left the section off"},
        {&qve::QVParams::luminanceEnabled, Depth, "applying a depth preset left Image depth off"},
        {&qve::QVParams::syntheticStarsEnabled, SynthStars, "applying a synthstars preset left synthetic stars off"},
    };
    qve::QVParams params;
    for (const auto& s : switches) {
        // Cleared first, so the flag can only be true afterwards if the call set it.
        params.*s.flag = false;
        qvpreset::enableForScope(params, s.scope);
        require(params.*s.flag, QString::fromLatin1(s.message));
    }
}

// Only records where presets are looked for; the paths depend on the machine, so nothing is
// judged.
void PresetRun::folders() {
    info(QStringLiteral("userDir"), userPresetsDir());
    info(QStringLiteral("bundledDir"), appPresetsDir());
}

// Sends a preset through a real file and reads back only its header. Narrowband is index 2, so a
// header reader that fell back to the first scope would be noticed.
void PresetRun::headerOfWrittenPreset() {
    const QString path = tempFile(QStringLiteral("qvs_preset_probe.qvp"));
    PresetHeader header;
    header.name = QStringLiteral("Probe Look");
    header.author = QStringLiteral("selftest");
    if (!writeText(path, qvpreset::writePresetForScope(qve::QVParams(), Narrowband, header))) {
        fail(QStringLiteral("could not write a probe preset"));
        return;
    }
    PresetHeader read;
    QString error;
    if (!qvpreset::peekHeader(path, read, &error, nullptr)) {
        fail(QStringLiteral("peekHeader refused a preset we just wrote: ") + error);
    } else {
        if (read.scopes != QList<PresetScope>{Narrowband})
            fail(QStringLiteral("peekHeader read scope '%1', wrote narrowband").arg(qvpreset::scopeListText(read.scopes)));
        if (read.scopes.size() > 1) fail(QStringLiteral("peekHeader called a one-scope preset a bundle"));
        require(read.name == QStringLiteral("Probe Look"), QStringLiteral("peekHeader lost the preset name"));
        require(read.author == QStringLiteral("selftest"), QStringLiteral("peekHeader lost the author"));
    }
    QFile::remove(path);
}

void PresetRun::fileWithoutHeader() {
    const QString path = tempFile(QStringLiteral("qvs_preset_junk.qvp"));
    if (!writeText(path, QStringLiteral("hello=world\n"))) return;
    PresetHeader read;
    require(!qvpreset::peekHeader(path, read, nullptr, nullptr), QStringLiteral("peekHeader accepted a file with no preset header"));
    QFile::remove(path);
}

// A list given as "stars,look" must come back as look, stars, that is indexes 0 and 3. One order
// for the same set lets lists be compared directly.
void PresetRun::scopeLists() {
    QList<PresetScope> scopes;
    if (!qvpreset::parseScopeList(QStringLiteral("stars,look"), scopes, nullptr)) {
        fail(QStringLiteral("a valid two-scope list was refused"));
    } else if (scopes != QList<PresetScope>{Look, Stars}) {
        fail(QStringLiteral("a scope list was not canonicalised to enum order: ") + qvpreset::scopeListText(scopes));
    }
    const struct {
        const char* text;
        const char* message;
    } refused[] = {
        {"look,look", "a list naming the same scope twice was accepted"},
        {"look,nope", "a list containing an unknown scope was accepted"},
        {"", "an empty scope list was accepted"},
    };
    for (const auto& r : refused) {
        // A fresh list for each text keeps an earlier parse from influencing the next.
        QList<PresetScope> out;
        require(!qvpreset::parseScopeList(QString::fromLatin1(r.text), out, nullptr), QString::fromLatin1(r.message));
    }
}

void PresetRun::scopeAndListForms() {
    PresetHeader header;
    header.name = QStringLiteral("t");
    for (int scope = 0; scope < kScopeCount; ++scope) {
        // Compares the complete texts, header lines included, so a list of one scope must not
        // leave any trace of its form.
        if (qvpreset::writePreset(qve::QVParams(), {scope}, header) != qvpreset::writePresetForScope(qve::QVParams(), scope, header))
            fail(QStringLiteral("write(%1) differs between the scope and list forms").arg(qvpreset::scopeName(scope)));
    }
}

// Follows one preset of three scopes through writing, reading, comparison with its separate parts,
// a stray key, missing keys, section switches and a file. The same bundle text serves most blocks,
// and each block reads into a new record.
void PresetRun::bundles() {
    qve::QVParams source;
    source.postGamma = 1.7f;
    source.postSaturation = 0.4f;
    source.starPlane = 0.25f;
    source.starFloatation = 0.6f;
    source.parallaxAmount = 12.5f;
    const QList<PresetScope> scopes{Look, Stars, Stereo};
    const PresetHeader header;
    auto target = [] {
        // Look, stars and stereo start from values unlike the source, for example postGamma 2.5
        // against 1.7, so their arrival is visible. The other four scopes carry marker values that
        // must survive.
        qve::QVParams p;
        p.postGamma = 2.5f;
        p.starPlane = 0.75f;
        p.parallaxAmount = 33;
        p.colorDepthWeight = 0.33f;
        p.smoothness = 9;
        p.narrowbandWeight = 0.11f;
        p.starFwhm = 4.2f;
        return p;
    };
    const QString bundle = qvpreset::writePreset(source, scopes, header);

    // The newline in the search text makes sure that no further scope follows stereo.
    require(bundle.contains(QStringLiteral("preset.scope=look,stars,stereo\n")),
            QStringLiteral("a bundle did not write a canonical comma-separated scope line"));

    {
        qve::QVParams t = target();
        const PresetReadResult r = subject_.read(bundle, t);
        if (!r.ok) {
            fail(QStringLiteral("a three-scope bundle did not load: ") + r.error);
        } else {
            require(r.header.scopes == scopes, QStringLiteral("bundle header lost its scope list"));
            require(r.header.scopes.size() > 1, QStringLiteral("a three-scope header did not report itself a bundle"));
            // A plain sum is right only because no key belongs to two scopes.
            const int keys = qvpreset::scopeKeyCount(Stereo) + qvpreset::scopeKeyCount(Stars) + qvpreset::scopeKeyCount(Look);
            if (r.appliedCount != keys) fail(QStringLiteral("bundle applied %1 keys, its scopes hold %2").arg(r.appliedCount).arg(keys));
            if (!r.missingKeys.isEmpty())
                fail(QStringLiteral("a freshly written bundle reported missing keys: ") + r.missingKeys.join(QLatin1Char(',')));
            require(near(t.postGamma, 1.7, 0.0001), QStringLiteral("bundle: look value did not arrive"));
            require(near(t.starPlane, 0.25, 0.0001), QStringLiteral("bundle: stars value did not arrive"));
            require(near(t.parallaxAmount, 12.5, 0.0001), QStringLiteral("bundle: stereo value did not arrive"));
            require(near(t.colorDepthWeight, 0.33, 0.000001), QStringLiteral("bundle changed colordepth, which it did not declare"));
            require(near(t.smoothness, 9, 0.000001), QStringLiteral("bundle changed depth, which it did not declare"));
            require(near(t.narrowbandWeight, 0.11, 0.000001), QStringLiteral("bundle changed narrowband, which it did not declare"));
            require(near(t.starFwhm, 4.2, 0.000001), QStringLiteral("bundle changed synthstars, which it did not declare"));
        }
    }

    {
        const QString look = qvpreset::writePresetForScope(source, Look, header);
        const QString stars = qvpreset::writePresetForScope(source, Stars, header);
        const QString stereo = qvpreset::writePresetForScope(source, Stereo, header);
        // Three equal starting records: one takes the bundle, one its parts in order, one the
        // parts in reverse. Since the scopes share no key, the order must not matter.
        qve::QVParams whole = target(), parts = target(), reversed = target();
        subject_.read(bundle, whole);
        for (const QString& text : {look, stars, stereo}) subject_.read(text, parts);
        for (const QString& text : {stereo, stars, look}) subject_.read(text, reversed);
        require(paramsTextOf(parts) == paramsTextOf(whole), QStringLiteral("applying a bundle differs from applying its parts"));
        require(paramsTextOf(reversed) == paramsTextOf(whole),
                QStringLiteral("applying a bundle's parts in reverse order gives a different result"));
    }

    {
        // The bundle does not declare colordepth, so 0.9 must be reported as outside and the
        // target must keep its 0.33.
        qve::QVParams t = target();
        const PresetReadResult r = subject_.read(bundle + QStringLiteral("colorDepthWeight=0.9\n"), t);
        if (!r.ok) {
            fail(QStringLiteral("a bundle with one stray key was refused entirely"));
        } else {
            require(r.outsideScopeKeys.contains(QStringLiteral("colorDepthWeight")),
                    QStringLiteral("a key outside every declared scope was not rejected"));
            require(near(t.colorDepthWeight, 0.33, 0.000001), QStringLiteral("a key outside every declared scope was applied anyway"));
        }
    }

    {
        qve::QVParams t;
        const PresetReadResult r =
            subject_.read(QStringLiteral("preset.format=1\npreset.scope=look,colordepth\npostGamma=1.5\n"), t);
        if (!r.ok) {
            fail(QStringLiteral("a partial bundle was refused: ") + r.error);
        } else {
            // Missing keys are counted over all declared scopes, less the single one present:
            // scopes of 10 and 6 keys would give 15.
            const int expected = qvpreset::scopeKeyCount(ColorDepth) + qvpreset::scopeKeyCount(Look) - 1;
            if (r.missingKeys.size() != expected)
                fail(QStringLiteral("bundle drift: reported %1 missing, expected %2").arg(r.missingKeys.size()).arg(expected));
        }
    }

    {
        // All three flags start off, so a call that handled only the first scope of the list would
        // fail.
        qve::QVParams p;
        p.colorDepthEnabled = false;
        p.starSeparationEnabled = false;
        p.postEnabled = false;
        qvpreset::enableForScopes(p, {Look, Stars, ColorDepth});
        require(p.colorDepthEnabled && p.starSeparationEnabled && p.postEnabled,
                QStringLiteral("enableForScopes left one of the bundle's sections off"));
    }

    {
        const QString path = tempFile(QStringLiteral("qvs_preset_bundle.qvp"));
        if (writeText(path, bundle)) {
            PresetHeader read;
            QString error;
            if (!qvpreset::peekHeader(path, read, &error, nullptr)) {
                fail(QStringLiteral("peekHeader refused a bundle we just wrote: ") + error);
            } else if (read.scopes != scopes || read.scopes.size() <= 1) {
                fail(QStringLiteral("peekHeader misread a bundle's scope list: ") + qvpreset::scopeListText(read.scopes));
            }
            QFile::remove(path);
        }
    }

    info(QStringLiteral("bundleScopes"), qvpreset::scopeListText(scopes));
}

// Verifies a signed text, then changes it in ways that must not matter and ways that must. Later
// blocks check damaged signatures, the bytes that are signed, and that reading applies a preset
// even when its signature does not match.
void PresetRun::signatures() {
    const QString f = signedPresetFixture();
    const int fixtureStatus = subject_.verify(f);
    require(fixtureStatus == PresetSigned,
            QStringLiteral("a preset signed by qvpreset_sign.py does not verify - the canonical form has drifted"));
    info(QStringLiteral("sigFixture"), fixtureStatus == PresetSigned ? QStringLiteral("valid") : QStringLiteral("BROKEN"));

    QString noFinalNewline = f;
    while (noFinalNewline.endsWith(QLatin1Char('\n'))) noFinalNewline.chop(1);
    // The first three changes touch only line ends and trailing blanks and must still verify; the
    // last three alter content and must not. QString(f) makes a copy because replace works in
    // place. The searched texts must occur in the fixture: without a match the text stays as it
    // was, and a tolerated change would pass untested.
    const struct {
        QString text;
        int status;
        const char* message;
    } changes[] = {
        {QString(f).replace(QStringLiteral("\n"), QStringLiteral("\r\n")), PresetSigned,
         "a signed preset stopped verifying after a CRLF round trip"},
        {noFinalNewline, PresetSigned, "a signed preset stopped verifying without its final newline"},
        {QString(f).replace(QStringLiteral("postHue=0"), QStringLiteral("postHue=0   ")), PresetSigned,
         "a signed preset stopped verifying after trailing whitespace was added"},
        {QString(f).replace(QStringLiteral("postGamma=1.25"), QStringLiteral("postGamma=1.26")), PresetSignatureMismatch,
         "an edited value did not invalidate the signature"},
        {QString(f).replace(QStringLiteral("preset.author=Vostrel Labs"), QStringLiteral("preset.author=Someone Else")),
         PresetSignatureMismatch, "an edited author did not invalidate the signature"},
        {QString(f).replace(QStringLiteral("preset.scope=look"), QStringLiteral("preset.scope=look,stereo")),
         PresetSignatureMismatch, "an edited scope list did not invalidate the signature"},
    };
    for (const auto& c : changes) require(subject_.verify(c.text) == c.status, QString::fromLatin1(c.message));

    // Cuts everything from the signature line on, which works because that line is the fixture's
    // last.
    const QString unsignedText = f.left(f.indexOf(QStringLiteral("preset.signature=")));
    require(subject_.verify(unsignedText) == PresetUnsigned,
            QStringLiteral("a preset with no signature line was not reported as unsigned"));
    require(subject_.verify(unsignedText + QStringLiteral("preset.signature=not base64 at all!!\n")) == PresetSignatureDamaged,
            QStringLiteral("a signature that is not base64 was not reported as malformed"));
    // Four base64 characters hold at most three bytes, so the length alone is wrong here, yet the
    // status is the same as for text that is not base64.
    require(subject_.verify(unsignedText + QStringLiteral("preset.signature=YWJj\n")) == PresetSignatureDamaged,
            QStringLiteral("a signature of the wrong length was not reported as malformed"));

    // sizeof counts the closing zero byte of the literal, so one is taken off; the result is the
    // position just after the equals sign.
    const qsizetype value = f.indexOf(QStringLiteral("preset.signature=")) + qsizetype(sizeof("preset.signature=") - 1);
    const QByteArray canonical = subject_.canonical(f);
    // Overwrites four characters of the signature value. The canonical bytes must not react, as a
    // signature cannot cover itself.
    require(subject_.canonical(QString(f).replace(value, 4, QStringLiteral("XXXX"))) == canonical,
            QStringLiteral("the signature line is being included in the bytes it signs"));
    require(!canonical.contains("preset.signature"), QStringLiteral("canonicalBytes kept a preset.signature line"));

    {
        qve::QVParams t;
        const PresetReadResult r = subject_.read(f, t);
        if (!r.ok) {
            fail(QStringLiteral("a signed preset did not load: ") + r.error);
        } else {
            require(r.signatureStatus == PresetSigned, QStringLiteral("read() did not report a valid signature"));
            require(near(t.postGamma, 1.25, 0.0001), QStringLiteral("a signed preset did not apply its values"));
        }
    }
    {
        // Changes 1.25 to 1.4 without signing again: the reader has to report the mismatch and
        // still apply 1.4, since the status informs the user and does not block loading.
        qve::QVParams t;
        const PresetReadResult r =
            subject_.read(QString(f).replace(QStringLiteral("postGamma=1.25"), QStringLiteral("postGamma=1.4")), t);
        if (!r.ok) {
            fail(QStringLiteral("a preset with a bad signature was REFUSED - it should load and be reported"));
        } else {
            require(r.signatureStatus == PresetSignatureMismatch, QStringLiteral("read() did not report a mismatched signature"));
            require(near(t.postGamma, 1.4, 0.0001), QStringLiteral("a preset with a bad signature did not apply - signatures must not gate"));
        }
    }
}

}  // namespace

// Wraps the program's own functions in the order canonical, verify, read. A test can pass a
// subject with one of them replaced to see whether the checks notice.
PresetSubject programPresetSubject() {
    return {[](const QString& text) { return canonicalBytes(text); },
            [](const QString& text) { return verifyPresetSignature(text); },
            [](const QString& text, qve::QVParams& params) { return qvpreset::read(text, params); }};
}

// signatures() searches this text for its postGamma, postHue, author and scope lines and expects
// the signature at the end. A changed value needs a new signature, and a changed line also needs
// its search text adapted.
QString signedPresetFixture() {
    // Signed by the maker's key, whose public half is the built-in one.
    return QStringLiteral(
        "preset.format=1\npreset.scope=look\npreset.name=Signed Fixture\npreset.author=Vostrel Labs\n"
        "preset.appVersion=1.1.1\npostBlack=0\npostWhite=1\npostGamma=1.25\npostBrightness=0\npostContrast=0.3\n"
        "postTemperature=0.1\npostTint=0\npostSaturation=0.45\npostVibrance=0\npostHue=0\n"
        "preset.signature=p1y9DJY9f6FPfiKFvzuzi714bT0tKcaoyYf0I5cxY1x8J3O2T11dJvDLwPWtL9w8oTUJ3Sh+ssJSzT0FCgNdDg==\n");
}

// Returns the number of failures, not an exit code.
int presetsSelftest(QString* report, const PresetSubject& subject) { return PresetRun(report, subject).run(); }

// The result line is added before writing, so the file also carries the verdict. A failed check
// gives 1; a report that could not be written turns a pass into 2.
int runPresetsSelfTest(const QString& reportPath, const PresetSubject& subject) {
    QString report;
    const int failures = presetsSelftest(&report, subject);
    appendResultLine(&report, failures);
    const bool written = writeReportFile(reportPath, report);
    return exitCodeAfterWrite(failures != 0 ? 1 : 0, written);
}
