// Private to animation/: the GLSL 3.30 sources of the OpenGL flight
// renderer. Positions arrive in pixels, rows top-down as on the processor;
// framebuffer rows run bottom-up, so a top-down y becomes H - y where a
// shader meets gl_FragCoord. The splat law (bilinear below radius 1, a
// Gaussian of sigma radius/2 cut at the radius and normalised to deposit
// its whole light) lives once, in kSplatGlsl, for the cloud and the stars.
#pragma once

namespace qve::gpuflight {

// Shared by the cloud and star shaders. kExactNorm is spliced in by the
// renderer from the processor renderer's constant.
inline constexpr const char* kSplatGlsl = R"(
uniform vec2 uSize;

// Abramowitz and Stegun 7.1.26, absolute error below 1.5e-7.
float erfApprox(float x) {
    float s = sign(x);
    x = abs(x);
    float t = 1.0 / (1.0 + 0.3275911 * x);
    float y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t
                     + 0.254829592) * t * exp(-x * x);
    return s * y;
}

// 1 / the summed kernel weights of the pixels whose centres lie in the
// disc, pixels off the frame included, as the processor sums them. Small
// splats add every pixel; larger ones add each row's run in closed form
// (the midpoint sum of a Gaussian is its integral over the run's cells
// less the first Euler-Maclaurin term), beyond kExactNorm the continuous
// mass of the cut disc.
float splatNorm(vec2 c, float radius) {
    float sigma = radius * 0.5;
    if (radius >= kExactNorm) return 1.0 / (6.28318530718 * sigma * sigma * (1.0 - exp(-2.0)));
    float k = 1.0 / (2.0 * sigma * sigma);
    float r2 = radius * radius;
    int j0 = int(ceil(c.y - 0.5 - radius)), j1 = int(floor(c.y - 0.5 + radius));
    float sum = 0.0;
    if (radius < 8.0) {
        int i0 = int(ceil(c.x - 0.5 - radius)), i1 = int(floor(c.x - 0.5 + radius));
        for (int j = j0; j <= j1; ++j) {
            float dy = float(j) + 0.5 - c.y;
            float dy2 = dy * dy;
            float row = 0.0;
            for (int i = i0; i <= i1; ++i) {
                float dx = float(i) + 0.5 - c.x;
                if (dx * dx + dy2 <= r2) row += exp(-dx * dx * k);
            }
            sum += row * exp(-dy2 * k);
        }
    } else {
        float sk = sqrt(k);
        float scale = 0.886226925453 / sk; // sqrt(pi) / 2 / sqrt(k)
        for (int j = j0; j <= j1; ++j) {
            float dy = float(j) + 0.5 - c.y;
            float dy2 = dy * dy;
            float rest = r2 - dy2;
            if (rest < 0.0) continue;
            float halfRun = sqrt(rest);
            float l = ceil(c.x - 0.5 - halfRun), r = floor(c.x - 0.5 + halfRun);
            if (r < l) continue;
            float a = l - c.x, b = r + 1.0 - c.x;
            float integral = scale * (erfApprox(b * sk) - erfApprox(a * sk));
            // f'(t) = -2k t exp(-k t^2); midpoint sum = integral - (f'(b) - f'(a)) / 24
            float slope = -2.0 * k * (b * exp(-k * b * b) - a * exp(-k * a * a));
            sum += exp(-dy2 * k) * (integral - slope / 24.0);
        }
    }
    return sum > 0.0 ? 1.0 / sum : 0.0;
}

// The kernel weight at offset d from the centre; the normalisation is in
// the light already. Negative means no deposit.
float splatWeight(vec2 d, float radius) {
    if (radius < 1.0) return max(0.0, 1.0 - abs(d.x)) * max(0.0, 1.0 - abs(d.y));
    float d2 = dot(d, d);
    if (d2 > radius * radius) return -1.0;
    float sigma = radius * 0.5;
    return exp(-d2 * (1.0 / (2.0 * sigma * sigma)));
}
)";

// For the cloud and star vertex shaders, after kSplatGlsl.
inline constexpr const char* kQuadGlsl = R"(
// A camera of fov 0 (or one that is not a number) projects to infinity or
// NaN: such a splat is culled, as on the processor.
bool unplaced(float v) { return isinf(v) || isnan(v); }

// Quad corner of this vertex around a centre in framebuffer pixels.
vec4 quadCorner(vec2 centre, vec2 halfSize) {
    vec2 corner = vec2(float(gl_VertexID & 1) * 2.0 - 1.0, float(gl_VertexID >> 1) * 2.0 - 1.0);
    return vec4((centre + corner * halfSize) / uSize * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Each instance is one point and uK selects its sample, which seeds the jitter. Draws are taken in
// the order depth, x, y, and with no thickness the depth draw is skipped, so x gets the first one;
// reordering them changes the picture. With uSampScale 0.25, uK 2 and a draw of 0.5, the depth
// offset is 0.125 of the thickness. The negated tests on cz and on the frame bounds also cull a
// NaN. Light grows with the square of the spacing, and splatNorm runs here, once per vertex, with
// the top-down centre before vCentre flips it.
inline constexpr const char* kCloudVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aColour;
uniform vec3 uCamPos, uR, uU, uF, uBbR, uBbU, uBbF;
uniform float uFocal, uZMid, uRefD, uFootprint, uK3d, uThickness;
uniform int uNSamp, uK;
uniform float uExposure, uCloudSize, uNearFade, uSampScale;
flat out vec3 vLight;
flat out vec2 vCentre;
flat out float vRadius;

uint state;
float nextDraw() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state & 0xFFFFFFu) / 16777216.0;
}

void cull() {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    vLight = vec3(0.0);
    vCentre = vec2(0.0);
    vRadius = 0.0;
}

void main() {
    state = 1u + uint(gl_InstanceID) * 2654435761u + uint(uK) * 40503u;
    float zDev = aPos.z - uZMid;
    if (uThickness > 0.0) zDev += ((float(uK) + nextDraw()) * uSampScale - 0.5) * uThickness;
    float zz = uZMid + zDev;
    float s = (zz + uRefD) / uRefD;
    float fp = uFootprint * s;
    float ox = aPos.x * s + (nextDraw() - 0.5) * fp;
    float oy = aPos.y * s + (nextDraw() - 0.5) * fp;
    vec3 w = vec3(ox, oy, zz);
    if (uK3d < 1.0) {
        vec3 b = uBbR * ox - uBbU * oy + uBbF * zDev + vec3(0.0, 0.0, uZMid);
        w = b + (w - b) * uK3d;
    }
    vec3 d = w - uCamPos;
    float cz = dot(d, uF);
    if (!(cz > 0.001)) { cull(); return; }
    float inv = uFocal / cz;
    float sx = uSize.x * 0.5 + dot(d, uR) * inv;
    float sy = uSize.y * 0.5 - dot(d, uU) * inv;
    float fade = 1.0;
    if (uNearFade > 0.0 && cz < uNearFade) {
        float q = cz / uNearFade;
        if (q <= 0.0) { cull(); return; }
        fade = q * q * (3.0 - 2.0 * q);
    }
    float spacing = uFocal * fp / cz;
    float weight = spacing * spacing * uExposure * uSampScale * fade;
    float radius = spacing * uCloudSize;
    if (unplaced(sx) || unplaced(sy) || unplaced(radius) || unplaced(weight)) { cull(); return; }
    if (!(sx >= -radius && sx <= uSize.x + radius && sy >= -radius && sy <= uSize.y + radius)) { cull(); return; }
    vLight = aColour * weight;
    if (radius >= 1.0) vLight *= splatNorm(vec2(sx, sy), radius);
    vCentre = vec2(sx, uSize.y - sy);
    vRadius = radius;
    gl_Position = quadCorner(vCentre, vec2(max(radius, 1.0) + 1.0));
}
)";

// The normalisation is already inside vLight, so a pixel costs one weight and one multiplication.
// The discard covers both the -1 splatWeight returns outside the disc and the zero of the bilinear
// edge, which the quad's extra margin lets through. Below radius 1 an offset of (0.25, 0.5) weighs
// 0.75 * 0.5 = 0.375, and the weights of the four pixels around a centre sum to 1, which is why
// the vertex shader applies splatNorm only from radius 1 up. At radius 4 sigma is 2, so a pixel 2
// away weighs exp(-0.5), about 0.61. Both vectors are in bottom-up framebuffer rows.
inline constexpr const char* kCloudFragment = R"(
flat in vec3 vLight;
flat in vec2 vCentre;
flat in float vRadius;
out vec4 fragColour;
void main() {
    float w = splatWeight(gl_FragCoord.xy - vCentre, vRadius);
    if (w <= 0.0) discard;
    fragColour = vec4(vLight * w, 0.0);
}
)";

// want is the size in output pixels of one sprite pixel, and drawn is that size after the cap.
// Light lost to the cap is put back by comp: want 6 with a cap of 3 draws a quarter of the area at
// 4 times the exposure. A star without a sprite, or drawn under 2 pixels on either side, becomes a
// splat of its flux times want squared; that branch also catches drawn 0 before the division by
// it. vBox keeps top-down rows while vCentre is flipped, so the fragment shader must treat them
// differently. Every path writes all the flat outputs.
inline constexpr const char* kStarVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aFlux;
layout(location = 2) in vec4 aBox; // sprite w, h (0 without atlas place), atlas x, y
uniform vec3 uCamPos, uR, uU, uF;
uniform float uFocal, uRefD, uPixelSize, uUnit, uStarExposure, uStarSize, uStarMaxScale;
flat out int vSprite;
flat out vec3 vLight;
flat out vec2 vCentre;
flat out float vRadius;
flat out vec4 vBox;   // left, top (rows top-down), drawn scale, light factor
flat out vec4 vPatch; // sprite w, h, atlas x, y

void cull() {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    vSprite = 0;
    vLight = vec3(0.0);
    vCentre = vec2(0.0);
    vRadius = 0.0;
    vBox = vec4(0.0);
    vPatch = vec4(0.0);
}

void main() {
    float s = (aPos.z + uRefD) / uRefD;
    vec3 d = vec3(aPos.x * s, aPos.y * s, aPos.z) - uCamPos;
    float cz = dot(d, uF);
    if (!(cz > 0.001)) { cull(); return; }
    float inv = uFocal / cz;
    float sx = uSize.x * 0.5 + dot(d, uR) * inv;
    float sy = uSize.y * 0.5 - dot(d, uU) * inv;
    float want = uPixelSize * s * uFocal / cz;
    if (unplaced(sx) || unplaced(sy) || unplaced(want)) { cull(); return; }
    bool hasSprite = aBox.x >= 0.5;
    float drawn = 0.0, sw = 0.0, sh = 0.0;
    if (hasSprite) {
        drawn = min(want, uStarMaxScale * uUnit);
        sw = aBox.x * drawn;
        sh = aBox.y * drawn;
    }
    vPatch = aBox;
    if (!hasSprite || sw < 2.0 || sh < 2.0) {
        float radius = uStarSize * uUnit;
        if (unplaced(radius)) { cull(); return; }
        if (!(sx >= -radius && sx <= uSize.x + radius && sy >= -radius && sy <= uSize.y + radius)) { cull(); return; }
        vSprite = 0;
        vLight = aFlux * (uStarExposure * want * want);
        if (radius >= 1.0) vLight *= splatNorm(vec2(sx, sy), radius);
        vCentre = vec2(sx, uSize.y - sy);
        vRadius = radius;
        vBox = vec4(0.0);
        gl_Position = quadCorner(vCentre, vec2(max(radius, 1.0) + 1.0));
        return;
    }
    vSprite = 1;
    vLight = vec3(0.0);
    vCentre = vec2(sx, uSize.y - sy);
    vRadius = 0.0;
    float comp = (want / drawn) * (want / drawn) * uStarExposure;
    vBox = vec4(sx - sw * 0.5, sy - sh * 0.5, drawn, comp);
    gl_Position = quadCorner(vCentre, vec2(sw * 0.5 + 2.0, sh * 0.5 + 2.0));
}
)";

// Sprite coordinates put texel centres at whole numbers: with the left edge at 10 and drawn 2, a
// fragment at x 12.5 gives u 0.75, a quarter of texel 0 and three quarters of texel 1. The row is
// flipped back to top-down first, because vBox.y counts from the top. Indices are clamped to the
// sprite's own box before the atlas offset is added, so a neighbouring sprite in the atlas cannot
// bleed in. taper fades the outermost sprite pixel to zero, for example 0.25 at u -0.25, which
// hides the box edge. Colour is scaled by alpha limited to 1.
inline constexpr const char* kStarFragment = R"(
flat in int vSprite;
flat in vec3 vLight;
flat in vec2 vCentre;
flat in float vRadius;
flat in vec4 vBox;
flat in vec4 vPatch;
uniform sampler2D uAtlas;
out vec4 fragColour;
void main() {
    if (vSprite == 0) {
        float w = splatWeight(gl_FragCoord.xy - vCentre, vRadius);
        if (w <= 0.0) discard;
        fragColour = vec4(vLight * w, 0.0);
        return;
    }
    float w = vPatch.x, h = vPatch.y, drawn = vBox.z;
    float u = (gl_FragCoord.x - vBox.x) / drawn - 0.5;
    float v = (uSize.y - gl_FragCoord.y - vBox.y) / drawn - 0.5;
    if (u < -0.5 || v < -0.5 || u > w - 0.5 || v > h - 0.5) discard;
    float taper = clamp(min(min(u + 0.5, v + 0.5), min(w - 0.5 - u, h - 0.5 - v)), 0.0, 1.0);
    if (taper <= 0.0) discard;
    float uc = clamp(u, 0.0, w - 1.0), vc = clamp(v, 0.0, h - 1.0);
    int ix = int(floor(uc)), iy = int(floor(vc));
    int ix1 = min(ix + 1, int(w) - 1), iy1 = min(iy + 1, int(h) - 1);
    float fx = uc - float(ix), fy = vc - float(iy);
    ivec2 at = ivec2(vPatch.zw);
    vec4 t = texelFetch(uAtlas, at + ivec2(ix, iy), 0) * ((1.0 - fx) * (1.0 - fy))
           + texelFetch(uAtlas, at + ivec2(ix1, iy), 0) * (fx * (1.0 - fy))
           + texelFetch(uAtlas, at + ivec2(ix, iy1), 0) * ((1.0 - fx) * fy)
           + texelFetch(uAtlas, at + ivec2(ix1, iy1), 0) * (fx * fy);
    if (t.a <= 0.0) discard;
    float cover = min(t.a, 1.0);
    fragColour = vec4(t.rgb * (vBox.w * cover * taper), 0.0);
}
)";

// Vertices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3), one triangle whose long edge passes
// exactly through the corner (1, 1), so it covers the whole viewport without the diagonal seam of
// two triangles. Positions come from gl_VertexID alone, so no vertex buffer is needed, though a
// core context still requires a bound vertex array object. A draw must supply three vertices
// starting at 0, since any other index falls on (-1, -1). Nothing is passed on: a fragment shader
// paired with it finds its texel from gl_FragCoord, which requires source and target to share one
// pixel grid.
inline constexpr const char* kScreenVertex = R"(
void main() {
    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The texels a box reaches past an edge repeat the edge texel: they are
// counted, not fetched, so a pass costs at most the frame's extent per
// pixel whatever the radius (uR is at most 2^30, so at + uR stays an int).
inline constexpr const char* kBlurFragment = R"(
uniform sampler2D uSrc;
uniform int uR;
uniform int uDir;
out vec4 fragColour;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(uSrc, 0);
    int at = uDir == 0 ? p.x : p.y;
    int last = (uDir == 0 ? size.x : size.y) - 1;
    int lo = max(at - uR, 0), hi = min(at + uR, last);
    ivec2 q0 = p, q1 = p;
    if (uDir == 0) { q0.x = 0; q1.x = last; } else { q0.y = 0; q1.y = last; }
    vec3 sum = texelFetch(uSrc, q0, 0).rgb * float(max(uR - at, 0))
             + texelFetch(uSrc, q1, 0).rgb * float(max(at + uR - last, 0));
    for (int k = lo; k <= hi; ++k) {
        ivec2 q = p;
        if (uDir == 0) q.x = k;
        else q.y = k;
        sum += texelFetch(uSrc, q, 0).rgb;
    }
    fragColour = vec4(sum / (2.0 * float(uR) + 1.0), 0.0);
}
)";

inline constexpr const char* kPostFragment = R"(
uniform sampler2D uSrc;
uniform int uPostOn, uDoGamma, uDoWB, uDoSat, uDoHue;
uniform float uLo, uInvRange, uInvGamma, uBright, uCfac;
uniform float uRGain, uGGain, uBGain, uSatMul, uVib, uHueRot;
out vec4 fragColour;

// Negative and not-a-number samples become 0.
float unit(float v) { return v > 0.0 ? min(v, 1.0) : 0.0; }
vec3 unit3(vec3 c) { return vec3(unit(c.r), unit(c.g), unit(c.b)); }

float tone(float v) {
    v = clamp((v - uLo) * uInvRange, 0.0, 1.0);
    if (uDoGamma != 0) v = v > 0.0 ? pow(v, uInvGamma) : 0.0;
    v += uBright;
    v = (v - 0.5) * uCfac + 0.5;
    return clamp(v, 0.0, 1.0);
}

void main() {
    vec3 c = unit3(texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0).rgb);
    if (uPostOn != 0) {
        c = vec3(tone(c.r), tone(c.g), tone(c.b));
        if (uDoWB != 0) c = clamp(c * vec3(uRGain, uGGain, uBGain), 0.0, 1.0);
        if (uDoSat != 0) {
            float y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
            float mx = max(max(c.r, c.g), c.b), mn = min(min(c.r, c.g), c.b);
            float ps = mx > 1e-9 ? (mx - mn) / mx : 0.0;
            float mul = uSatMul * (1.0 + uVib * (1.0 - ps));
            c = clamp(y + mul * (c - y), 0.0, 1.0);
        }
        if (uDoHue != 0) {
            float v = max(max(c.r, c.g), c.b), mn = min(min(c.r, c.g), c.b);
            float d = v - mn;
            float s = v > 1e-9 ? d / v : 0.0;
            float hue = 0.0;
            if (d >= 1e-9) {
                if (c.r == v) hue = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
                else if (c.g == v) hue = (c.b - c.r) / d + 2.0;
                else hue = (c.r - c.g) / d + 4.0;
                hue /= 6.0;
            }
            float h = fract(hue + uHueRot);
            float i = floor(6.0 * h);
            float f = 6.0 * h - i;
            float p = v * (1.0 - s), q = v * (1.0 - f * s), t = v * (1.0 - (1.0 - f) * s);
            int sector = int(i) % 6;
            if (sector == 0) c = vec3(v, t, p);
            else if (sector == 1) c = vec3(q, v, p);
            else if (sector == 2) c = vec3(p, v, t);
            else if (sector == 3) c = vec3(p, q, v);
            else if (sector == 4) c = vec3(t, p, v);
            else c = vec3(v, p, q);
            c = clamp(c, 0.0, 1.0);
        }
    }
    fragColour = vec4(c, 1.0);
}
)";

} // namespace qve::gpuflight
