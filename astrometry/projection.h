// Sky projections about a reference point. Plane coordinates are in degrees
// (the dimensionless plane coordinates times 180/pi). Conversions take the
// input pair by pointer and write the output pair only when they return true;
// nothing here throws or allocates after construction.
#pragma once

#include <memory>
#include <string>

namespace kvra {

class Projection {
public:
    virtual ~Projection() = default;
    virtual std::unique_ptr<Projection> clone() const = 0;
    virtual const char* name() const = 0;
    virtual const char* fitsCode() const = 0;
    virtual double referenceRA() const { return ra0; }
    virtual double referenceDec() const { return dec0; }
    // sky = (RA, Dec) degrees -> native = (x, y) plane degrees.
    virtual bool skyToNative(const double* sky, double* native) const = 0;
    // native = (x, y) plane degrees -> sky = (RA, Dec); RA is not wrapped.
    virtual bool nativeToSky(const double* native, double* sky) const = 0;

protected:
    Projection(double refRA, double refDec);
    Projection(const Projection&) = default;
    Projection& operator=(const Projection&) = delete;

    // (X, Y, Z) is a direction, not normalised, in the frame whose third axis
    // points at the reference point.
    void directionToSky(double X, double Y, double Z, double* sky) const;

    double ra0;
    double dec0;
    double sinDec0;
    double cosDec0;
};

class Gnomonic final : public Projection {
public:
    Gnomonic(double refRA, double refDec) : Projection(refRA, refDec) {}
    std::unique_ptr<Projection> clone() const override;
    const char* name() const override { return "Gnomonic"; }
    const char* fitsCode() const override { return "TAN"; }
    bool skyToNative(const double* sky, double* native) const override;
    bool nativeToSky(const double* native, double* sky) const override;
};

class Stereographic final : public Projection {
public:
    Stereographic(double refRA, double refDec) : Projection(refRA, refDec) {}
    std::unique_ptr<Projection> clone() const override;
    const char* name() const override { return "Stereographic"; }
    const char* fitsCode() const override { return "STG"; }
    bool skyToNative(const double* sky, double* native) const override;
    bool nativeToSky(const double* native, double* sky) const override;
};

// "Gnomonic"/"TAN" or "Stereographic"/"STG", compared exactly; anything else
// gives null, which callers treat as an unsupported projection.
std::unique_ptr<Projection> createProjection(const std::string& name, double referenceRA,
                                             double referenceDec);

} // namespace kvra
