/*
 * Wraps one FreeType face, with the library it was opened in, behind a pointer to Handles, whose
 * destructor frees both. open() accepts only scalable faces with a positive ascender-to-descender
 * height, picks a character map and stores scale = 1 / height. Advances and outlines load glyphs
 * in unscaled font units and multiply by that scale. For example, ascender 1900 and descender -500
 * give a height of 2400, so an advance of 1200 units becomes 0.5. Outlines are converted into a
 * juce::Path through the OutlineSink callbacks of FT_Outline_Decompose.
 */
#include "FreeTypeFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

struct FreeTypeFace::Handles
{
    // The face belongs to the library, so it is freed first. Either pointer is null when opening
    // stopped before it was set.
    ~Handles()
    {
        if (face != nullptr)
            FT_Done_Face (face);

        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Set only once open() has accepted the face.
    float scale = 0.0f; // font units to the normalised height
};

namespace
{
struct OutlineSink
{
    juce::Path path;
    float scale;

    float x (const FT_Vector* v) const { return scale * (float) v->x; }
    // FreeType's y axis points up and the path's points down, so y is negated; the baseline stays
    // at 0.
    float y (const FT_Vector* v) const { return -scale * (float) v->y; }

    static OutlineSink& of (void* user) { return *static_cast<OutlineSink*> (user); }

    static int moveTo (const FT_Vector* to, void* user)
    {
        auto& s = of (user);

        // Each contour begins with a move, so the previous contour is closed here; the first has
        // none to close.
        if (!s.path.isEmpty())
            s.path.closeSubPath();

        s.path.startNewSubPath (s.x (to), s.y (to));
        return 0;
    }

    static int lineTo (const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        s.path.lineTo (s.x (to), s.y (to));
        return 0;
    }

    // A conic segment in FreeType is a quadratic Bézier.
    static int conicTo (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        s.path.quadraticTo (s.x (control), s.y (control), s.x (to), s.y (to));
        return 0;
    }

    static int cubicTo (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto& s = of (user);
        s.path.cubicTo (s.x (c1), s.y (c1), s.x (c2), s.y (c2), s.x (to), s.y (to));
        return 0;
    }
};

// Unscaled and unhinted, as the framework loads the glyphs of its own typefaces.
constexpr FT_Int32 loadFlags =
    FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING;
} // namespace

FreeTypeFace::FreeTypeFace (std::unique_ptr<Handles> h)
    : handles (std::move (h))
{
}

FreeTypeFace::~FreeTypeFace() = default;

template <typename OpenFace>
std::unique_ptr<FreeTypeFace> FreeTypeFace::open (OpenFace&& openFace)
{
    auto handles = std::make_unique<Handles>();

    if (FT_Init_FreeType (&handles->library) != 0)
    {
        // Reset after a failed call, so that the destructor never frees a handle that was not
        // made.
        handles->library = nullptr;
        return nullptr;
    }

    if (openFace (handles->library, &handles->face) != 0)
    {
        handles->face = nullptr;
        return nullptr;
    }

    const auto height = (float) (handles->face->ascender - handles->face->descender);

    // Returning here lets the Handles destructor free the face and the library.
    if ((handles->face->face_flags & FT_FACE_FLAG_SCALABLE) == 0 || height <= 0.0f)
        return nullptr;

    // As the framework does: a Unicode map where the face has one, else its first.
    if (FT_Select_Charmap (handles->face, FT_ENCODING_UNICODE) != 0 && handles->face->num_charmaps > 0)
        FT_Set_Charmap (handles->face, handles->face->charmaps[0]);

    handles->scale = 1.0f / height;
    return std::unique_ptr<FreeTypeFace> (new FreeTypeFace (std::move (handles)));
}

std::unique_ptr<FreeTypeFace> FreeTypeFace::fromFile (const juce::File& file, int faceIndex)
{
    const auto path = file.getFullPathName();
    // The lambda holds path by reference, which is safe because open() calls it before returning.
    return open ([&] (FT_Library library, FT_Face* face)
                 { return FT_New_Face (library, path.toRawUTF8(), (FT_Long) faceIndex, face); });
}

std::unique_ptr<FreeTypeFace> FreeTypeFace::fromMemory (const void* data, size_t size)
{
    return open (
        [&] (FT_Library library, FT_Face* face) {
            // Face index 0: data in memory always gives its first face.
            return FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, face);
        });
}

unsigned int FreeTypeFace::glyphFor (juce::juce_wchar character) const
{
    return FT_Get_Char_Index (handles->face, (FT_ULong) character);
}

float FreeTypeFace::getAdvance (unsigned int glyph) const
{
    // Loading a glyph replaces the face's single glyph slot, which is then read at once. A glyph
    // that fails to load has an advance of 0.
    if (FT_Load_Glyph (handles->face, glyph, loadFlags) != 0)
        return 0.0f;

    // Because of FT_LOAD_NO_SCALE, the advance is in font units until it is scaled.
    return (float) handles->face->glyph->metrics.horiAdvance * handles->scale;
}

juce::Path FreeTypeFace::getOutline (unsigned int glyph) const
{
    OutlineSink sink{ {}, handles->scale };

    if (FT_Load_Glyph (handles->face, glyph, loadFlags) != 0
        || handles->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return {};

    // A shift and delta of 0 pass the coordinates on unchanged.
    const FT_Outline_Funcs funcs{
        &OutlineSink::moveTo, &OutlineSink::lineTo, &OutlineSink::conicTo, &OutlineSink::cubicTo, 0, 0
    };

    if (FT_Outline_Decompose (&handles->face->glyph->outline, &funcs, &sink) != 0)
        return {};

    // The last contour is followed by no move, so it is closed here.
    if (!sink.path.isEmpty())
        sink.path.closeSubPath();

    return sink.path;
}

int FreeTypeFace::getWeight() const
{
    // The OS/2 table is missing in faces that are not sfnt-based, and a weight class of 0 counts
    // as none given.
    if (auto* os2 = static_cast<const TT_OS2*> (FT_Get_Sfnt_Table (handles->face, FT_SFNT_OS2));
        os2 != nullptr && os2->usWeightClass > 0)
        return os2->usWeightClass;

    return 400;
}
