/*
 * Draws a scene of cloud points and star sprites offscreen with OpenGL 3.3 core and copies the
 * frame back to main memory. init builds the context, programs and vertex layouts, and uploadScene
 * then fills the buffers and the star atlas. Both render calls go through drawFrame, which sums
 * the cloud into a float texture, blurs it if needed, adds the stars and grades the sum into a
 * second texture. A successful drawFrame leaves the context current for the read-back, so
 * finishFrame must follow it. The two float textures are kept from frame to frame until the size
 * changes.
 */
#include "animation/gpu_flight_renderer.h"

#include "animation/pflight_frame.h"
#include "animation/pgpu_flight.h"
#include "animation/pgpu_flight_shaders.h"
#include "engine/color_post.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <numeric>
#include <string>

namespace qve {

namespace gpuflight {

// A driver limit of 16384 gives 4096 and one of 1024 gives 1024; a limit that could not be queried
// (0) gives 2048.
int atlasWidthFor(int maxTextureSize) { return maxTextureSize > 0 ? std::min(maxTextureSize, 4096) : 2048; }

// An empty result means the version is new enough: 4.0 passes although its minor is below 3, while
// 3.2 gives "OpenGL 3.2 < 3.3".
QString versionError(int major, int minor) {
    if (major > 3 || (major == 3 && minor >= 3)) return {};
    return QStringLiteral("OpenGL %1.%2 < 3.3").arg(major).arg(minor);
}

// Guards the reads in atlasTexels, which uses the same channel count (at least 1). The product is
// formed in size_t so that large sides do not overflow an int.
bool hasSprite(const StarPoint& star) {
    return star.w > 0 && star.h > 0 &&
           star.pixels.size() >= std::size_t(star.w) * std::size_t(star.h) * std::size_t(std::max(1, star.channels));
}

// Shelf packing: sprites go left to right, and a new shelf starts below when the width runs out.
// With width 10, sprites of 6x5, 5x4 and 4x3 land at (0,0), (0,5) and (5,5), and the height
// becomes 5 + 4 = 9.
AtlasLayout packStarAtlas(const std::vector<StarPoint>& stars, int atlasWidth, int maxHeight) {
    AtlasLayout layout;
    layout.width = std::max(1, atlasWidth);
    layout.places.resize(stars.size());
    std::vector<std::size_t> order(stars.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Indices are sorted, not stars, so places stays parallel to stars. Tallest first means the
    // first sprite of a shelf sets its height; the stable sort makes equal heights keep their
    // input order and the layout repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return stars[a].h > stars[b].h; });
    long long x = 0, top = 0, shelf = 0;
    for (std::size_t index : order) {
        const StarPoint& st = stars[index];
        // Such a star keeps its default place and is not counted in unfitted, which covers the
        // height test below alone.
        if (!hasSprite(st) || st.w > layout.width) continue;
        if (x + st.w > layout.width) {
            x = 0;
            top += shelf;
            shelf = 0;
        }
        // The loop goes on after a miss because a later, shorter sprite may still fit. In the
        // example above with maxHeight 8, the 5x4 sprite fails (5 + 4 = 9) but the 4x3 one fits (5
        // + 3 = 8).
        if (top + st.h > maxHeight) {
            ++layout.unfitted;
            continue;
        }
        layout.places[index] = {int(x), int(top), true};
        x += st.w;
        shelf = std::max<long long>(shelf, st.h);
    }
    // At least one row, so a scene without sprites still yields a texture of valid size.
    layout.height = int(std::max<long long>(1, top + shelf));
    return layout;
}

// Expands each placed sprite to RGBA floats at its place. The layout must come from packStarAtlas
// for the same stars, since places is indexed by star and its bounds are relied on here. Texels
// outside the sprites stay zero.
std::vector<float> atlasTexels(const std::vector<StarPoint>& stars, const AtlasLayout& layout) {
    std::vector<float> texels(std::size_t(layout.width) * std::size_t(layout.height) * 4, 0.0f);
    for (std::size_t s = 0; s < stars.size(); ++s) {
        const AtlasPlace& place = layout.places[s];
        if (!place.placed) continue;
        const StarPoint& st = stars[s];
        const std::size_t c = std::size_t(std::max(1, st.channels));
        // Alpha is a separate plane of w * h values; a missing or short one makes the whole sprite
        // opaque.
        const bool hasAlpha = st.alpha.size() >= std::size_t(st.w) * std::size_t(st.h);
        for (int j = 0; j < st.h; ++j)
            for (int i = 0; i < st.w; ++i) {
                const std::size_t p = std::size_t(j) * std::size_t(st.w) + std::size_t(i);
                float* t = texels.data() +
                           (std::size_t(place.y + j) * std::size_t(layout.width) + std::size_t(place.x + i)) * 4;
                // Pixels are interleaved. With one or two channels, channel 0 is repeated as grey;
                // from a fourth channel on, values are ignored.
                for (std::size_t ch = 0; ch < 3; ++ch) t[ch] = st.pixels[p * c + (c >= 3 ? ch : 0)];
                t[3] = hasAlpha ? st.alpha[p] : 1.0f;
            }
    }
    return texels;
}

constexpr int kLogLength = 2048; // driver logs are cut to 2047 characters

// Returns a shader the caller must delete, or 0 after writing the driver's log to error. GL never
// uses 0 as a shader name, so callers can test the result directly.
unsigned compileShader(QOpenGLFunctions_3_3_Core* gl, unsigned type, const std::string& source, QString* error) {
    const GLuint shader = gl->glCreateShader(type);
    const char* text = source.c_str();
    // The null length array means the text ends at its terminating zero. GL copies the text during
    // the call, so source need not live longer.
    gl->glShaderSource(shader, 1, &text, nullptr);
    gl->glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[kLogLength] = {};
    gl->glGetShaderInfoLog(shader, kLogLength, nullptr, log);
    if (error) *error = QStringLiteral("shader: %1").arg(QString::fromUtf8(log));
    gl->glDeleteShader(shader);
    return 0;
}

// Returns a program the caller owns, or 0 with the log in error. The shaders remain the caller's
// in both cases. The prefix tells the programs apart: "star " gives "star link: ...".
unsigned linkProgram(QOpenGLFunctions_3_3_Core* gl, unsigned vertex, unsigned fragment, const char* prefix,
                     QString* error) {
    const GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vertex);
    gl->glAttachShader(program, fragment);
    gl->glLinkProgram(program);
    // A shader still attached to a program is merely marked by glDeleteShader. Detaching lets the
    // later deletion free it at once, and the linked program no longer needs it.
    gl->glDetachShader(program, vertex);
    gl->glDetachShader(program, fragment);
    GLint ok = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    char log[kLogLength] = {};
    gl->glGetProgramInfoLog(program, kLogLength, nullptr, log);
    if (error) *error = QStringLiteral("%1link: %2").arg(QLatin1String(prefix), QString::fromUtf8(log));
    gl->glDeleteProgram(program);
    return 0;
}

} // namespace gpuflight

namespace {

// Uniform tables: the names of each program's uniforms, looked up once.
enum CloudUniform {
    cCamPos, cR, cU, cF, cBbR, cBbU, cBbF, cSize, cFocal, cZMid, cRefD, cFootprint, cK3d, cThickness,
    cNSamp, cK, cExposure, cCloudSize, cNearFade, cSampScale, cCloudCount
};
// The order must match CloudUniform entry by entry, because lookUp stores the location of name i
// at index i. A missing name would leave a null pointer at the end of the array. The same holds
// for the three tables below.
constexpr std::array<const char*, cCloudCount> kCloudNames = {
    "uCamPos", "uR", "uU", "uF", "uBbR", "uBbU", "uBbF", "uSize", "uFocal", "uZMid", "uRefD", "uFootprint",
    "uK3d", "uThickness", "uNSamp", "uK", "uExposure", "uCloudSize", "uNearFade", "uSampScale"};

enum StarUniform {
    sCamPos, sR, sU, sF, sSize, sFocal, sRefD, sPixelSize, sUnit, sStarExposure, sStarSize, sStarMaxScale,
    sAtlas, sStarCount
};
constexpr std::array<const char*, sStarCount> kStarNames = {
    "uCamPos", "uR", "uU", "uF", "uSize", "uFocal", "uRefD", "uPixelSize", "uUnit", "uStarExposure",
    "uStarSize", "uStarMaxScale", "uAtlas"};

enum BlurUniform { bSrc, bR, bDir, bBlurCount };
constexpr std::array<const char*, bBlurCount> kBlurNames = {"uSrc", "uR", "uDir"};

enum PostUniform {
    pSrc, pPostOn, pLo, pInvRange, pInvGamma, pBright, pCfac, pDoGamma, pRGain, pGGain, pBGain, pSatMul, pVib,
    pHueRot, pDoWB, pDoSat, pDoHue, pPostCount
};
constexpr std::array<const char*, pPostCount> kPostNames = {
    "uSrc", "uPostOn", "uLo", "uInvRange", "uInvGamma", "uBright", "uCfac", "uDoGamma", "uRGain",
    "uGGain", "uBGain", "uSatMul", "uVib", "uHueRot", "uDoWB", "uDoSat", "uDoHue"};

// Put before every shader source, as GLSL wants #version ahead of all other code. The constant
// carries the C++ radius into the shaders so both sides agree; the cast drops any fraction, and
// the added ".0" makes a float literal, so 3 would become "3.0".
std::string glslHeader() {
    return "#version 330 core\nconst float kExactNorm = " + std::to_string(int(kExactNormRadius)) + ".0;\n";
}

template <std::size_t N>
void lookUp(QOpenGLFunctions_3_3_Core* gl, GLuint program, const std::array<const char*, N>& names,
            std::array<GLint, N>& out) {
    // A uniform the linker dropped gives location -1, which the glUniform calls silently ignore,
    // so it is not treated as an error.
    for (std::size_t i = 0; i < N; ++i) out[i] = gl->glGetUniformLocation(program, names[i]);
}

void setVec3(QOpenGLFunctions_3_3_Core* gl, GLint at, const double v[3]) {
    gl->glUniform3f(at, float(v[0]), float(v[1]), float(v[2]));
}

} // namespace

// Uniform locations, indexed by the enums above. They hold for the programs of the current context
// alone, so freeGl discards them along with it.
struct GpuFlightRenderer::Uniforms {
    std::array<GLint, cCloudCount> cloud{};
    std::array<GLint, sStarCount> star{};
    std::array<GLint, bBlurCount> blur{};
    std::array<GLint, pPostCount> post{};
};

GpuFlightRenderer::GpuFlightRenderer() = default;
GpuFlightRenderer::~GpuFlightRenderer() { freeGl(); }

// Returns the object to its state before init. Every failed init also ends here, so any part may
// still be absent: names are tested for zero, and gl, context and surface may be null.
void GpuFlightRenderer::freeGl() {
    // GL names can be deleted only while their context is current. If it cannot be made current,
    // the names are just forgotten and go with the context.
    if (context && surface && context->makeCurrent(surface.get())) {
        if (gl) {
            for (GLuint* buffer : {&cloudBuffer, &starBuffer})
                if (*buffer) gl->glDeleteBuffers(1, buffer);
            for (GLuint* vao : {&cloudVao, &starVao, &screenVao})
                if (*vao) gl->glDeleteVertexArrays(1, vao);
            for (GLuint* program : {&cloudProgram, &starProgram, &blurProgram, &postProgram})
                if (*program) gl->glDeleteProgram(*program);
            for (GLuint* texture : {&atlasTexture, &colourTexture, &pingTexture})
                if (*texture) gl->glDeleteTextures(1, texture);
            if (framebuffer) gl->glDeleteFramebuffers(1, &framebuffer);
        }
        context->doneCurrent();
    }
    cloudBuffer = starBuffer = cloudVao = starVao = screenVao = 0;
    cloudProgram = starProgram = blurProgram = postProgram = 0;
    atlasTexture = colourTexture = pingTexture = framebuffer = 0;
    targetWidth_ = targetHeight_ = 0;
    // The function table belongs to the context, so the pointer is dropped before the context is
    // destroyed and is not deleted here.
    gl = nullptr;
    uniforms.reset();
    context.reset();
    surface.reset();
}

// A non-null context doubles as the mark of a finished init, so repeated calls cost nothing. On
// failure fail clears it again, and a later call starts from scratch. On success no context is
// left current.
bool GpuFlightRenderer::init(QString* error) {
    if (context) return true;
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        freeGl();
        return false;
    };
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    context = std::make_unique<QOpenGLContext>();
    context->setFormat(format);
    if (!context->create()) return fail(QStringLiteral("no OpenGL context"));

    // create() may deliver another version than the one requested, so the format actually obtained
    // is checked. The surface takes that same format because it has to be compatible with the
    // context.
    const QSurfaceFormat made = context->format();
    const QString versionProblem = gpuflight::versionError(made.majorVersion(), made.minorVersion());
    if (!versionProblem.isEmpty()) return fail(versionProblem);

    surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(made);
    surface->create();
    if (!surface->isValid() || !context->makeCurrent(surface.get()))
        return fail(QStringLiteral("offscreen surface failed"));

    gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context.get());
    if (!gl || !gl->initializeOpenGLFunctions()) {
        // With gl null, freeGl skips its deletions and does not call through functions that were
        // never resolved. No GL object exists yet at this point.
        gl = nullptr;
        return fail(QStringLiteral("GL 3.3 core functions unavailable"));
    }

    // The shaders are deleted when the lambda ends, while the context is
    // still current.
    QString why;
    // Returns false at the first failure with the driver's log in why. Programs already linked sit
    // in members, so the freeGl inside fail releases them.
    const auto buildPrograms = [&]() -> bool {
        const std::string header = glslHeader();
        const std::string splat = gpuflight::kSplatGlsl;
        // An early return leaves the later names at 0, and the destructor skips those.
        struct Shaders {
            QOpenGLFunctions_3_3_Core* gl;
            std::array<GLuint, 5> names{};
            ~Shaders() {
                for (GLuint s : names)
                    if (s) gl->glDeleteShader(s);
            }
        } shaders{gl};
        // These are references into shaders.names: assigning through them is what hands a shader
        // to the destructor.
        GLuint& cloudV = shaders.names[0];
        GLuint& cloudF = shaders.names[1];
        GLuint& starV = shaders.names[2];
        GLuint& starF = shaders.names[3];
        GLuint& screenV = shaders.names[4];
        const auto compile = [&](GLenum type, const std::string& source) {
            return gpuflight::compileShader(gl, type, header + source, &why);
        };
        const auto link = [&](GLuint vertex, GLuint fragment, const char* prefix) {
            return gpuflight::linkProgram(gl, vertex, fragment, prefix, &why);
        };
        if (!(cloudV = compile(GL_VERTEX_SHADER, splat + gpuflight::kQuadGlsl + gpuflight::kCloudVertex)) ||
            !(cloudF = compile(GL_FRAGMENT_SHADER, splat + gpuflight::kCloudFragment)))
            return false;
        if (!(cloudProgram = link(cloudV, cloudF, ""))) return false;
        if (!(starV = compile(GL_VERTEX_SHADER, splat + gpuflight::kQuadGlsl + gpuflight::kStarVertex)) ||
            !(starF = compile(GL_FRAGMENT_SHADER, splat + gpuflight::kStarFragment)))
            return false;
        if (!(starProgram = link(starV, starF, "star "))) return false;
        if (!(screenV = compile(GL_VERTEX_SHADER, gpuflight::kScreenVertex))) return false;
        // Both full-screen programs share screenV. Their fragment shaders are not in the guarded
        // array, so each is deleted by hand right after linking, before the result is tested.
        for (auto [program, source] : {std::pair{&blurProgram, gpuflight::kBlurFragment},
                                       std::pair{&postProgram, gpuflight::kPostFragment}}) {
            const GLuint fragment = compile(GL_FRAGMENT_SHADER, source);
            if (!fragment) return false;
            *program = link(screenV, fragment, "pass ");
            gl->glDeleteShader(fragment);
            if (!*program) return false;
        }
        return true;
    };
    if (!buildPrograms()) return fail(why);

    uniforms = std::make_unique<Uniforms>();
    lookUp(gl, cloudProgram, kCloudNames, uniforms->cloud);
    lookUp(gl, starProgram, kStarNames, uniforms->star);
    lookUp(gl, blurProgram, kBlurNames, uniforms->blur);
    lookUp(gl, postProgram, kPostNames, uniforms->post);

    // A vertex array remembers the attribute layout and the buffer bound when each pointer was
    // set. uploadScene can therefore refill the same buffer later, and drawing needs no more than
    // binding the array.
    gl->glGenVertexArrays(1, &cloudVao);
    gl->glGenBuffers(1, &cloudBuffer);
    gl->glBindVertexArray(cloudVao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, cloudBuffer);
    for (GLuint attribute : {0u, 1u}) {
        gl->glEnableVertexAttribArray(attribute);
        // Attributes 0 and 1 are three floats each at byte offsets 0 and 12, so CloudPoint must
        // begin with six packed floats. The stride follows sizeof, so further fields may come
        // after them.
        gl->glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, GLsizei(sizeof(CloudPoint)),
                                  reinterpret_cast<const void*>(std::size_t(attribute) * 3 * sizeof(float)));
        // A divisor of 1 advances the attribute once per instance: the four corners of a quad all
        // see the same point.
        gl->glVertexAttribDivisor(attribute, 1);
    }
    gl->glGenVertexArrays(1, &starVao);
    gl->glGenBuffers(1, &starBuffer);
    gl->glBindVertexArray(starVao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, starBuffer);
    // Ten floats a star, in the order uploadScene writes them: position, flux, then sprite width,
    // height and atlas x, y. The attributes start at bytes 0, 12 and 24 with a stride of 40; a
    // change here must be made there too.
    constexpr GLsizei kStarStride = 10 * sizeof(float);
    const GLint sizes[3] = {3, 3, 4};
    const std::size_t offsets[3] = {0, 3, 6};
    for (GLuint attribute = 0; attribute < 3; ++attribute) {
        gl->glEnableVertexAttribArray(attribute);
        gl->glVertexAttribPointer(attribute, sizes[attribute], GL_FLOAT, GL_FALSE, kStarStride,
                                  reinterpret_cast<const void*>(offsets[attribute] * sizeof(float)));
        gl->glVertexAttribDivisor(attribute, 1);
    }
    // The core profile refuses to draw without a bound vertex array, so the full-screen passes,
    // which read no attributes, use this empty one.
    gl->glGenVertexArrays(1, &screenVao);
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);

    GLint maxTexture = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    atlasWidth_ = gpuflight::atlasWidthFor(maxTexture);
    // A failed size query leaves 0; the atlas width then serves as the limit for atlas height and
    // targets too.
    maxTextureSize_ = maxTexture > 0 ? maxTexture : atlasWidth_;
    // A render target must fit a texture and the viewport.
    GLint viewport[2] = {0, 0};
    gl->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    maxTargetSize_ = maxTextureSize_;
    // A limit of 16384 for textures and 32768 x 8192 for the viewport gives 8192. Without a usable
    // viewport answer the texture limit stands alone.
    if (viewport[0] > 0 && viewport[1] > 0) maxTargetSize_ = std::min({maxTargetSize_, int(viewport[0]), int(viewport[1])});
    context->doneCurrent();
    return true;
}

// Replaces the whole scene and can be called again at any time after init; before init it returns
// false. The scene is copied into GL buffers and members, so drawing does not refer to it
// afterwards.
bool GpuFlightRenderer::uploadScene(const FlightScene& scene) {
    if (!context || !context->makeCurrent(surface.get())) return false;
    gl->glBindBuffer(GL_ARRAY_BUFFER, cloudBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.points.size() * sizeof(CloudPoint)), scene.points.data(),
                     GL_STATIC_DRAW);
    // Draw calls take a signed int as instance count, hence the cap.
    pointCount_ = int(std::min<std::size_t>(scene.points.size(), INT_MAX));
    footprint = scene.footprint;
    // A distance of 0.001 or less, zero and negative values included, is replaced by 0.96.
    refDist = scene.refDist > 0.001f ? scene.refDist : 0.96f;
    zMid = scene.zMid;
    pixelSize = scene.pixelSize;

    starCount_ = int(std::min<std::size_t>(scene.stars.size(), INT_MAX));
    const gpuflight::AtlasLayout layout = gpuflight::packStarAtlas(scene.stars, atlasWidth_, maxTextureSize_);
    unfittedStars_ = layout.unfitted;
    const std::vector<float> texels = gpuflight::atlasTexels(scene.stars, layout);
    if (!atlasTexture) gl->glGenTextures(1, &atlasTexture);
    gl->glBindTexture(GL_TEXTURE_2D, atlasTexture);
    // The texture has a single level. GL's default minifying filter expects mipmaps and would
    // leave the texture incomplete, so the filter must be set.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A texel is 16 bytes, so rows are always a multiple of 4 and the tightly packed vector
    // matches what GL reads.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, layout.width, layout.height, 0, GL_RGBA, GL_FLOAT,
                     texels.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);

    std::vector<float> vertices(scene.stars.size() * 10, 0.0f);
    for (std::size_t s = 0; s < scene.stars.size(); ++s) {
        const StarPoint& st = scene.stars[s];
        const gpuflight::AtlasPlace& place = layout.places[s];
        float* v = vertices.data() + s * 10;
        v[0] = st.x, v[1] = st.y, v[2] = st.z;
        v[3] = st.fluxR, v[4] = st.fluxG, v[5] = st.fluxB;
        // A star without a place keeps zeros for size and position but stays in the buffer, so
        // starCount_ counts it as well.
        if (place.placed) v[6] = float(st.w), v[7] = float(st.h), v[8] = float(place.x), v[9] = float(place.y);
    }
    gl->glBindBuffer(GL_ARRAY_BUFFER, starBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    context->doneCurrent();
    return true;
}

// Needs the context current. Targets of the right size are reused, so a run of equal frames
// allocates once; another size gives the existing textures new storage under the same names.
bool GpuFlightRenderer::makeTargets(int width, int height) {
    if (framebuffer && targetWidth_ == width && targetHeight_ == height) return true;
    if (!framebuffer) gl->glGenFramebuffers(1, &framebuffer);
    // Cleared before the attempt: after a failure the old size must not match at the next call, or
    // broken targets would be reused.
    targetWidth_ = targetHeight_ = 0;
    // A texture the driver refuses (no memory for it) keeps its old storage
    // and would still complete the framebuffer: its error is what tells.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    for (GLuint* texture : {&colourTexture, &pingTexture}) {
        if (!*texture) gl->glGenTextures(1, texture);
        gl->glBindTexture(GL_TEXTURE_2D, *texture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    // The loop above has drained older errors, one per glGetError call, so an error seen here
    // comes from setting up these two textures.
    const bool allocated = gl->glGetError() == GL_NO_ERROR;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // One completeness check serves both textures, since pingTexture has the same size and format.
    // colourTexture stays attached, which is where drawFrame expects to start.
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
    const bool complete =
        allocated && gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return false;
    targetWidth_ = width;
    targetHeight_ = height;
    // Counts successful allocations alone; reused targets and failures leave it unchanged.
    ++targetAllocations_;
    return true;
}

// On true the context is current, the framebuffer is bound and the graded frame is in pingTexture,
// attached for reading; the caller must then call finishFrame. On false there is nothing to
// finish. A scene without cloud points is refused even if it has stars.
bool GpuFlightRenderer::drawFrame(const Camera3D& camera, const FlightRenderSettings& settings, const QVParams* post) {
    if (!context || pointCount_ == 0) return false;
    if (!context->makeCurrent(surface.get())) return false;
    const FlightFrameSetup fr = flightFrameSetup(pixelSize, refDist, zMid, true, camera, settings);
    // A target the driver cannot hold is refused here: the caller draws the
    // frame on the processor instead of showing an empty one.
    if (fr.W > maxTargetSize_ || fr.H > maxTargetSize_ || !makeTargets(fr.W, fr.H)) {
        context->doneCurrent();
        return false;
    }
    const Uniforms& u = *uniforms;
    const double camPos[3] = {camera.posX, camera.posY, camera.posZ};

    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glViewport(0, 0, fr.W, fr.H);
    // Splats are summed (source times one plus target times one). The order of a sum does not
    // matter, so neither depth test nor sorting is needed, but the target must start at zero.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glEnable(GL_BLEND);
    gl->glBlendEquation(GL_FUNC_ADD);
    gl->glBlendFunc(GL_ONE, GL_ONE);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);

    // Cloud: one instanced draw per sample.
    gl->glUseProgram(cloudProgram);
    setVec3(gl, u.cloud[cCamPos], camPos);
    setVec3(gl, u.cloud[cR], fr.basis.right);
    setVec3(gl, u.cloud[cU], fr.basis.up);
    setVec3(gl, u.cloud[cF], fr.basis.forward);
    setVec3(gl, u.cloud[cBbR], fr.card.right);
    setVec3(gl, u.cloud[cBbU], fr.card.up);
    setVec3(gl, u.cloud[cBbF], fr.card.forward);
    gl->glUniform2f(u.cloud[cSize], float(fr.W), float(fr.H));
    gl->glUniform1f(u.cloud[cFocal], float(fr.focal));
    gl->glUniform1f(u.cloud[cZMid], zMid);
    gl->glUniform1f(u.cloud[cRefD], fr.refDist);
    gl->glUniform1f(u.cloud[cFootprint], footprint);
    gl->glUniform1f(u.cloud[cK3d], fr.k3d);
    gl->glUniform1f(u.cloud[cThickness], settings.thickness);
    gl->glUniform1i(u.cloud[cNSamp], fr.K);
    gl->glUniform1f(u.cloud[cExposure], settings.exposure);
    gl->glUniform1f(u.cloud[cCloudSize], settings.cloudSize);
    gl->glUniform1f(u.cloud[cNearFade], settings.nearFade);
    gl->glUniform1f(u.cloud[cSampScale], fr.invK);
    gl->glBindVertexArray(cloudVao);
    // Each draw covers all points as four-vertex strips, and uK alone changes between draws. With
    // K = 4 and 1000 points this makes 4 draws of 1000 quads, all added into the same texture.
    for (int k = 0; k < fr.K; ++k) {
        gl->glUniform1i(u.cloud[cK], k);
        gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, pointCount_);
    }

    // Close-up blur of the cloud alone: three box passes each way.
    if (fr.blurSigma >= 0.5f && fr.W >= 2 && fr.H >= 2) {
        const int r = fr.blurRadius;
        // A blur pass must replace its target; with blending on it would add to what the texture
        // held before.
        gl->glDisable(GL_BLEND);
        gl->glUseProgram(blurProgram);
        // A sampler uniform takes the number of a texture unit, not a texture name: 0 goes with
        // GL_TEXTURE0 below.
        gl->glUniform1i(u.blur[bSrc], 0);
        gl->glUniform1i(u.blur[bR], r);
        gl->glBindVertexArray(screenVao);
        gl->glActiveTexture(GL_TEXTURE0);
        // Reading a texture while drawing into it is undefined, so each pass reads one texture and
        // writes the other. Two draws a round bring the result back to colourTexture and leave it
        // attached, which the star pass relies on.
        for (int pass = 0; pass < 3; ++pass) {
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pingTexture, 0);
            gl->glBindTexture(GL_TEXTURE_2D, colourTexture);
            gl->glUniform1i(u.blur[bDir], 0);
            gl->glDrawArrays(GL_TRIANGLES, 0, 3);
            gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
            gl->glBindTexture(GL_TEXTURE_2D, pingTexture);
            gl->glUniform1i(u.blur[bDir], 1);
            gl->glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        // The stars are added to the cloud, so blending has to be back on. Drawing them after the
        // blur keeps them out of it.
        gl->glEnable(GL_BLEND);
    }

    // Stars go into the same float texture as the cloud, so grading acts on their sum.
    if (starCount_ > 0) {
        gl->glUseProgram(starProgram);
        setVec3(gl, u.star[sCamPos], camPos);
        setVec3(gl, u.star[sR], fr.basis.right);
        setVec3(gl, u.star[sU], fr.basis.up);
        setVec3(gl, u.star[sF], fr.basis.forward);
        gl->glUniform2f(u.star[sSize], float(fr.W), float(fr.H));
        gl->glUniform1f(u.star[sFocal], float(fr.focal));
        gl->glUniform1f(u.star[sRefD], fr.refDist);
        gl->glUniform1f(u.star[sPixelSize], pixelSize);
        gl->glUniform1f(u.star[sUnit], fr.pixelScale);
        gl->glUniform1f(u.star[sStarExposure], settings.starExposure);
        gl->glUniform1f(u.star[sStarSize], settings.starSize);
        gl->glUniform1f(u.star[sStarMaxScale], settings.starMaxScale);
        gl->glUniform1i(u.star[sAtlas], 0);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, atlasTexture);
        gl->glBindVertexArray(starVao);
        gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, starCount_);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    }

    // Clamp and grade into the ping texture.
    gl->glDisable(GL_BLEND);
    // The attachment moves to pingTexture because the pass below samples colourTexture.
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pingTexture, 0);
    gl->glUseProgram(postProgram);
    // The pass runs even with grading off, because the result must reach pingTexture in every
    // case; uPostOn tells the shader which case it is.
    const bool postOn = post && post->postEnabled && !isColorPostNeutral(*post);
    QVParams neutral;
    // Without post the uniforms take the defaults of QVParams, so none keeps a value from an
    // earlier frame.
    const QVParams& p = post ? *post : neutral;
    gl->glUniform1i(u.post[pSrc], 0);
    gl->glUniform1i(u.post[pPostOn], postOn ? 1 : 0);
    gl->glUniform1f(u.post[pLo], p.postBlack);
    // Black 0.2 and white 0.7 give 1 / 0.5 = 2. A white at or below black is held to a range of
    // 0.0001, giving 10000 instead of a division by zero or a negative factor.
    gl->glUniform1f(u.post[pInvRange], float(1.0 / std::max(1e-4, double(p.postWhite) - double(p.postBlack))));
    // Gamma 2 gives 0.5; zero or negative values are held to 0.01 and give 100.
    gl->glUniform1f(u.post[pInvGamma], float(1.0 / std::max(0.01, double(p.postGamma))));
    gl->glUniform1i(u.post[pDoGamma], p.postGamma != 1.0f ? 1 : 0);
    gl->glUniform1f(u.post[pBright], p.postBrightness);
    gl->glUniform1f(u.post[pCfac], 1.0f + p.postContrast);
    // Temperature moves red and blue in opposite directions: 1 gives red 1.3 and blue 0.7. Tint
    // acts on green alone, where 1 gives 0.7.
    gl->glUniform1f(u.post[pRGain], float(1.0 + 0.3 * double(p.postTemperature)));
    gl->glUniform1f(u.post[pGGain], float(1.0 - 0.3 * double(p.postTint)));
    gl->glUniform1f(u.post[pBGain], float(1.0 - 0.3 * double(p.postTemperature)));
    gl->glUniform1f(u.post[pSatMul], 1.0f + p.postSaturation);
    gl->glUniform1f(u.post[pVib], p.postVibrance);
    // Degrees become turns: 90 gives 0.25.
    gl->glUniform1f(u.post[pHueRot], float(double(p.postHue) / 360.0));
    // These switches compare with the exact neutral value, so the slightest setting turns its step
    // on.
    gl->glUniform1i(u.post[pDoWB], (p.postTemperature != 0.0f || p.postTint != 0.0f) ? 1 : 0);
    gl->glUniform1i(u.post[pDoSat], (p.postSaturation != 0.0f || p.postVibrance != 0.0f) ? 1 : 0);
    gl->glUniform1i(u.post[pDoHue], p.postHue != 0.0f ? 1 : 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, colourTexture);
    gl->glBindVertexArray(screenVao);
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glBindVertexArray(0);
    gl->glUseProgram(0);
    return true;
}

// Ends a successful drawFrame. colourTexture must be attached again because makeTargets returns
// early for an unchanged size, and the next frame would otherwise draw its cloud into pingTexture.
void GpuFlightRenderer::finishFrame() {
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    context->doneCurrent();
}

// Gives three float planes without alpha. A null out draws the frame and reads nothing back.
bool GpuFlightRenderer::renderToImage(const Camera3D& camera, const FlightRenderSettings& settings, Image* out,
                                      const QVParams* post) {
    if (!drawFrame(camera, settings, post)) return false;
    // drawFrame succeeded, so the target size is the size of this frame.
    const int W = targetWidth_, H = targetHeight_;
    if (out) {
        std::vector<float> rgba;
        try {
            rgba.resize(std::size_t(W) * std::size_t(H) * 4);
            out->allocate(W, H, 3, 1);
        } catch (const std::bad_alloc&) {
            // The frame is drawn but cannot be stored; finishing it keeps the renderer usable for
            // the next call.
            finishFrame();
            return false;
        }
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, W, H, GL_RGBA, GL_FLOAT, rgba.data());
        for (int j = 0; j < H; ++j) {
            // GL counts rows from the bottom, the image from the top: with H = 4, image row 0
            // comes from GL row 3.
            const float* row = rgba.data() + std::size_t(H - 1 - j) * std::size_t(W) * 4;
            for (int c = 0; c < 3; ++c) {
                float* dst = out->plane(c) + std::size_t(j) * std::size_t(W);
                for (int i = 0; i < W; ++i) dst[i] = row[std::size_t(i) * 4 + std::size_t(c)];
            }
        }
    } else {
        // Waits until the GPU has finished, so that this path too returns after the frame is
        // really drawn.
        gl->glFinish();
    }
    finishFrame();
    return true;
}

bool GpuFlightRenderer::renderToQImage(const Camera3D& camera, const FlightRenderSettings& settings, QImage& out,
                                       const QVParams* post) {
    if (!drawFrame(camera, settings, post)) return false;
    const int W = targetWidth_, H = targetHeight_;
    std::vector<unsigned char> rgba;
    try {
        rgba.resize(std::size_t(W) * std::size_t(H) * 4);
    } catch (const std::bad_alloc&) {
        finishFrame();
        return false;
    }
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // The pixels are already in rgba, so the context can be released before the image is made, and
    // the failure below needs no GL cleanup.
    finishFrame();
    out = QImage(W, H, QImage::Format_RGBA8888);
    // QImage reports a failed allocation by being null; out has been overwritten by then.
    if (out.isNull()) return false;
    // Copied row by row, since the order of rows is reversed and scanLine gives the start of each
    // image row whatever its stride.
    for (int j = 0; j < H; ++j)
        std::copy_n(rgba.data() + std::size_t(H - 1 - j) * std::size_t(W) * 4, std::size_t(W) * 4, out.scanLine(j));
    return true;
}

} // namespace qve
