/*
 * Picks a translation table from the process's locale and a system font that can draw it.
 * installTranslationsOnce runs installTranslations once; that reads the locale variables through
 * parseLocale, maps them with chooseTable, installs the table's embedded text as JUCE's mappings,
 * then calls useTypefaceFor. That asks fontconfig for sans-serif fonts sorted for the table's
 * language, keeps one covering every character of the table plus extraSymbols, preferring a family
 * with an upright bold face, loads its faces, picking the face out of a collection when needed,
 * and hands them to TRLookAndFeel.
 */
#include "TRTranslations.h"

#include "TREmbeddedResources.h"
#include "TRLookAndFeel.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace TRTranslations
{
// → • ·
const char* const extraSymbols = "\xe2\x86\x92\xe2\x80\xa2\xc2\xb7";

namespace
{
// Expects lower case; both callers lower-case the region first.
bool isTraditionalRegion (const juce::String& region)
{
    return region == "tw" || region == "hk" || region == "mo";
}

/** Whether a display language such as "zh-Hant-TW", "zh_TW.UTF-8" or "zh-HK" asks for the Traditional script. */
bool namesTraditionalScript (const juce::String& displayLanguage)
{
    // "zh-Hant-TW.UTF-8@x" becomes "zh_hant_tw": lower case, underscores, codeset and modifier
    // dropped.
    const auto tag = displayLanguage.toLowerCase().replaceCharacter ('-', '_')
                         .upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    // A script named in the tag decides before any region: "zh_hans_hk" gives false.
    if (tag.contains ("hant"))
        return true;
    if (tag.contains ("hans"))
        return false;

    // Otherwise the second token must be a Traditional region: "zh_tw" gives true, "zh" alone or
    // "zh_cn" false.
    const auto parts = juce::StringArray::fromTokens (tag, "_", "");
    return parts.size() > 1 && parts[0] == "zh" && isTraditionalRegion (parts[1]);
}

const char* getResourceName (Table table)
{
    switch (table)
    {
        case Table::japanese:           return "translation_ja";
        case Table::korean:             return "translation_ko";
        case Table::simplifiedChinese:  return "translation_zh_hans";
        case Table::traditionalChinese: return "translation_zh_hant";
        case Table::none:               break;
    }
    return nullptr;
}

/** The fontconfig language whose fonts are tried first. */
const char* getFontLanguage (Table table)
{
    switch (table)
    {
        case Table::japanese:           return "ja";
        case Table::korean:             return "ko";
        case Table::simplifiedChinese:  return "zh-cn";
        case Table::traditionalChinese: return "zh-tw";
        case Table::none:               break;
    }
    // With no table the fonts are sorted for English.
    return "en";
}

/** Fills in the bold face of the choice's family, the one nearest to bold weight; upright only. */
void findBoldFace (TypefaceChoice& choice)
{
    // The pattern holds only the family, so faces of every weight and slant in it are listed.
    auto* pattern = FcPatternCreate();
    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (choice.family.toRawUTF8()));
    auto* properties = FcObjectSetBuild (FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
    auto* faces = FcFontList (nullptr, pattern, properties);
    int bestDistance = std::numeric_limits<int>::max();

    for (int i = 0; faces != nullptr && i < faces->nfont; ++i)
    {
        auto* face = faces->fonts[i];
        FcChar8* file = nullptr;
        int weight = 0, slant = 0, index = 0;
        // Faces without a file or weight, or lighter than demibold, are skipped.
        if (FcPatternGetString (face, FC_FILE, 0, &file) != FcResultMatch
            || FcPatternGetInteger (face, FC_WEIGHT, 0, &weight) != FcResultMatch
            || weight < FC_WEIGHT_DEMIBOLD)
            continue;

        // Slant and index stay 0 when a face lacks them.
        FcPatternGetInteger (face, FC_SLANT, 0, &slant);
        FcPatternGetInteger (face, FC_INDEX, 0, &index);
        // Among upright faces the one whose weight is nearest bold wins; the strict comparison
        // keeps the first listed on a tie.
        if (slant != FC_SLANT_ROMAN || std::abs (weight - FC_WEIGHT_BOLD) >= bestDistance)
            continue;

        bestDistance = std::abs (weight - FC_WEIGHT_BOLD);
        choice.boldFile = juce::File (juce::String::fromUTF8 (reinterpret_cast<const char*> (file)));
        choice.boldFaceIndex = index;
    }

    // Everything fontconfig allocated here is freed; the set only when listing returned one.
    if (faces != nullptr)
        FcFontSetDestroy (faces);
    FcObjectSetDestroy (properties);
    FcPatternDestroy (pattern);
}

bool hasEveryCharacter (FcCharSet* charset, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Control characters below 0x20, such as line breaks in the table text, are not required
        // of the font.
        if (c >= 0x20 && FcCharSetHasChar (charset, (FcChar32) c) == FcFalse)
            return false;
    }
    return true;
}
} // namespace

// The first of LC_ALL, LC_MESSAGES and LANG that is not blank is used trimmed: "zh_TW.UTF-8@x"
// gives language zh and country tw.
Locale parseLocale (const juce::String& lcAll, const juce::String& lcMessages, const juce::String& lang,
                    const juce::String& languageList)
{
    juce::String value;
    for (const auto* candidate : { &lcAll, &lcMessages, &lang })
    {
        if (candidate->trim().isNotEmpty())
        {
            value = candidate->trim();
            break;
        }
    }

    const auto name = value.upToFirstOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (".", false, false);
    // Defaults stand when all three are blank, C or POSIX; a name with no country keeps us, so
    // "ja" gives ja and us.
    Locale locale { "en", "us", "en" };

    if (name.isNotEmpty() && name != "C" && name != "POSIX")
    {
        locale.language = name.upToFirstOccurrenceOf ("_", false, false).toLowerCase();
        const auto country = name.fromFirstOccurrenceOf ("_", false, false).toLowerCase();
        if (country.isNotEmpty())
            locale.country = country;
    }

    // LANGUAGE's first colon-separated entry, else en.
    const auto display = languageList.upToFirstOccurrenceOf (":", false, false).trim();
    if (display.isNotEmpty())
        locale.displayLanguage = display;

    return locale;
}

Locale readLocale()
{
    // Unset variables read as empty strings.
    const auto get = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };
    return parseLocale (get ("LC_ALL"), get ("LC_MESSAGES"), get ("LANG"), get ("LANGUAGE"));
}

// Languages match case-blind. Chinese turns Traditional on either test, so zh with country cn but
// display language zh_TW gives traditionalChinese.
Table chooseTable (const juce::String& language, const juce::String& country, const juce::String& displayLanguage)
{
    const auto lang = language.toLowerCase();
    if (lang == "ja")
        return Table::japanese;
    if (lang == "ko")
        return Table::korean;
    if (lang != "zh")
        return Table::none;

    return isTraditionalRegion (country.toLowerCase()) || namesTraditionalScript (displayLanguage)
               ? Table::traditionalChinese
               : Table::simplifiedChinese;
}

juce::String getTableText (Table table)
{
    // A resource that is absent gives an empty string.
    const auto resource = tavrisen::resources::getNamedResource (getResourceName (table));
    if (resource.data == nullptr)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (resource.data), (int) resource.size);
}

TypefaceChoice findTypefaceFor (Table table)
{
    // No table text, or fontconfig failing to start, gives an empty choice, which useTypefaceFor
    // treats as no font.
    const auto text = getTableText (table);
    if (text.isEmpty() || FcInit() == FcFalse)
        return {};

    const auto needed = text + juce::String::fromUTF8 (extraSymbols);

    auto* pattern = FcPatternCreate();
    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
    FcPatternAddString (pattern, FC_LANG, reinterpret_cast<const FcChar8*> (getFontLanguage (table)));
    // The configuration and defaults fill in the pattern, so the sort follows the system's own
    // preferences for the language.
    FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute (pattern);

    FcResult result;
    // FcFalse keeps every font in the sorted list instead of trimming those that add no coverage.
    auto* fonts = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result);
    TypefaceChoice first, withBold;

    // The walk stops at the first covering font with a bold face; first remembers the earliest
    // covering font in case none has one.
    for (int i = 0; fonts != nullptr && i < fonts->nfont && withBold.family.isEmpty(); ++i)
    {
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int index = 0;
        auto* font = fonts->fonts[i];

        if (FcPatternGetString (font, FC_FAMILY, 0, &family) != FcResultMatch
            || FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch
            || FcPatternGetCharSet (font, FC_CHARSET, 0, &charset) != FcResultMatch
            || ! hasEveryCharacter (charset, needed))
            continue;

        // A missing index leaves 0, the file's first face.
        FcPatternGetInteger (font, FC_INDEX, 0, &index);
        TypefaceChoice choice { juce::String::fromUTF8 (reinterpret_cast<const char*> (family)),
                                juce::File (juce::String::fromUTF8 (reinterpret_cast<const char*> (file))), index, {}, 0 };
        findBoldFace (choice);

        if (first.family.isEmpty())
            first = choice;
        if (choice.boldFile != juce::File())
            withBold = choice;
    }

    if (fonts != nullptr)
        FcFontSetDestroy (fonts);
    FcPatternDestroy (pattern);
    return withBold.family.isNotEmpty() ? withBold : first;
}

juce::Typeface::Ptr loadTypeface (const juce::File& file, int faceIndex)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return nullptr;

    // JUCE 7 opens the first face of a collection only: list the wanted face first.
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    // Only a collection whose wanted face is not the first is rewritten: its header holds the face
    // count at byte 8 and a table of 4-byte face offsets from byte 12.
    if (faceIndex > 0 && data.getSize() >= 12 && juce::ByteOrder::bigEndianInt (bytes) == juce::ByteOrder::bigEndianInt ("ttcf"))
    {
        const auto numFaces = (int) juce::ByteOrder::bigEndianInt (bytes + 8);
        // An index past the count, or an offset table running past the data, gives null.
        if (faceIndex >= numFaces || data.getSize() < (size_t) (12 + 4 * numFaces))
            return nullptr;

        // Swapping the first offset with the wanted one makes the wanted face the one opened:
        // faceIndex 2 swaps bytes 12 to 15 with bytes 20 to 23.
        std::swap_ranges (bytes + 12, bytes + 16, bytes + 12 + 4 * faceIndex);
    }

    auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    // A face that loads without a name counts as a failure.
    return typeface != nullptr && typeface->getName().isNotEmpty() ? typeface : nullptr;
}

bool useTypefaceFor (Table table)
{
    const auto choice = findTypefaceFor (table);
    if (choice.family.isEmpty())
        return false;

    auto regular = loadTypeface (choice.file, choice.faceIndex);
    if (regular == nullptr)
        return false;

    // No bold file, or one that fails to load, gives null, and setTextTypefaces then thickens the
    // regular face.
    auto bold = choice.boldFile != juce::File() ? loadTypeface (choice.boldFile, choice.boldFaceIndex) : nullptr;
    TRLookAndFeel::setTextTypefaces (regular, bold);
    // The default look and feel gets the same, possibly scaled, face that findTextTypeface gives a
    // plain default sans-serif font.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (
        TRLookAndFeel::findTextTypeface (juce::Font (juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain)));
    return true;
}
} // namespace TRTranslations

// With no table JUCE's mappings stay as they were. When no font is found the translations stay
// installed and text keeps the platform's faces; the result of useTypefaceFor is ignored.
bool installTranslations()
{
    using namespace TRTranslations;
    const auto locale = readLocale();
    const auto table = chooseTable (locale.language, locale.country, locale.displayLanguage);
    if (table == Table::none)
        return true;

    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (getTableText (table), false));
    useTypefaceFor (table);
    return true;
}

void installTranslationsOnce()
{
    // A function-local static runs installTranslations once per process, and C++ makes that first
    // run thread-safe.
    static const bool installed = installTranslations();
    juce::ignoreUnused (installed);
}
