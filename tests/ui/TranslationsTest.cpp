/*
 * Checks the Japanese, Korean and two Chinese translation tables and how the program picks and
 * installs them. Each table text is read strictly against the English row list and compared with
 * given rows. Every translation must be non-English and wrap cleanly. Further tests cover locale
 * parsing from the environment, table choice from language, country and display language,
 * installation into JUCE's LocalisedStrings, and the typeface chosen for each table, checked
 * against fontconfig's own character set. The fixture's TearDown and ScopedLocale undo what each
 * test changes.
 */
#include "TRButton.h"
#include "TRColours.h"
#include "TRLookAndFeel.h"
#include "TRToggleButton.h"
#include "TRTranslations.h"
#include "UiTestSupport.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <optional>

namespace
{
using TRTranslations::Table;

// These are the English keys in table order. Every table must list exactly these, in the same
// order and with the same case.
const char* const englishRows[] = {
    "Bypassed", "Engaged", "Engage", "Voice isolation", "Bypass", "Amount", "Model", "Full", "Lite", "Input", "Output",
    "IN", "OUT", "About", "Close", "Version", "Settings", "Select Audio Device", "Device Type", "Input Device",
    "Output Device", "Sample Rate", "Buffer Size", "Device", "(no choices)", "On", "Off", "In", "Out", "Add Instance",
    "Remove Instance", "Instance", "Remove {instance}?",
    "Are you sure you want to remove {instance}? This cannot be undone.", "Remove Instance?",
    "Are you sure you want to remove this instance? This cannot be undone.", "Remove", "Are you sure?",
    "Do you want to quit? This may interrupt your audio. Bypass the insert on your mixer first.",
    "This may interrupt your audio. Bypass the insert on your mixer first. Do you want to quit?", "Quit", "Cancel",
    "input", "mask", "bypassed", "peak", "average", "none", "Show advanced settings...",
    "Error when trying to open audio device!", "OK", "(no audio output channels found)", "Active output channels:",
    "(no audio input channels found)", "Active input channels:", "Control Panel", "Opens the device's own control panel",
    "Reset Device",
    "Resets the audio interface - sometimes needed after changing a device's properties in its custom control panel",
    "Output:", "Device:", "Test", "Plays a test tone", "Input:", "Sample rate:", "Audio buffer size:",
    "Audio device type:", "The input and output devices don't share a common sample rate!", "Audio device lost",
    "No JACK server is running", "Could not join the JACK server",
};
constexpr size_t numRows = std::size (englishRows);

// The tag names the table in traces and snapshot file names, and language and countries must match
// the table's header lines.
struct TableInfo
{
    Table table;
    const char* tag;
    const char* language;
    const char* countries;
    juce::StringArray loanwords;   // rows the language writes as in English
};

// The order must match the ja, ko, hans, hant columns of TheGivenRowsAreExact, which indexes this
// array by position. Only Japanese keeps a row, "OK", as written in English.
const TableInfo tables[] = {
    { Table::japanese, "ja", "Japanese", "jp", { "OK" } },
    { Table::korean, "ko", "Korean", "kr", {} },
    { Table::simplifiedChinese, "zh-Hans", "Chinese (Simplified)", "cn sg my", {} },
    { Table::traditionalChinese, "zh-Hant", "Chinese (Traditional)", "tw hk mo", {} },
};

struct Row
{
    juce::String english, translation;
};

/** The rows of a table text, read strictly: every row is "english" = "translation" on its own line. */
std::vector<Row> readRows (const juce::String& text)
{
    std::vector<Row> rows;
    const auto lines = juce::StringArray::fromLines (text);
    // The first three lines of a table text are the language line, the countries line and a blank,
    // as EachTableHoldsEveryRowInJucesForm asserts, so rows start at index 3.
    for (int i = 3; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        // An empty last line, as the final newline can leave, ends the rows. An empty line
        // anywhere else fails the format check below.
        if (line.isEmpty() && i == lines.size() - 1)
            break;
        // The separator is five characters long: quote, space, equals, space, quote. For "OK" =
        // "OK" the separator is at 3, so the English is characters 1 to 3 and the translation runs
        // from 8 to one before the closing quote.
        const auto separator = line.indexOf ("\" = \"");
        EXPECT_TRUE (line.startsWith ("\"") && line.endsWith ("\"") && separator > 0) << line;
        rows.push_back ({ line.substring (1, separator), line.substring (separator + 5, line.length() - 1) });
    }
    return rows;
}

// TearDown undoes what any test here may install: the current mappings, the program's text
// typefaces and the default sans-serif typeface. A later test therefore starts from English and
// the default font.
struct Translations : UiFixture
{
    void TearDown() override
    {
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        TRLookAndFeel::setTextTypefaces (nullptr, nullptr);
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (nullptr);
    }
};

TEST_F (Translations, EachTableHoldsEveryRowInJucesForm)
{
    for (const auto& info : tables)
    {
        SCOPED_TRACE (info.tag);
        const auto text = TRTranslations::getTableText (info.table);
        // The header must name the language and countries exactly as TableInfo gives them,
        // followed by a blank line.
        ASSERT_TRUE (text.startsWith (juce::String ("language: ") + info.language + "\ncountries: " + info.countries + "\n\n"));
        EXPECT_TRUE (text.endsWith ("\n"));
        EXPECT_FALSE (text.containsAnyOf ("\r\\\t"));

        const auto rows = readRows (text);
        ASSERT_EQ (rows.size(), numRows);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            EXPECT_EQ (rows[i].english, englishRows[i]);
            EXPECT_FALSE (rows[i].translation.containsChar ('"')) << rows[i].translation;
        }

        // JUCE reads every row; keys are case-sensitive, so "In", "IN" and "input" stay three rows.
        const juce::LocalisedStrings strings (text, false);
        // The mapping count equals the row count, so no two keys collapsed into one. A lower-case
        // "close" falls back to the given default, which shows that keys are case-sensitive.
        EXPECT_EQ ((size_t) strings.getMappings().size(), numRows);
        EXPECT_EQ (strings.translate ("close", "?"), "?");
        EXPECT_EQ (strings.getLanguageName(), info.language);
        EXPECT_EQ (strings.getCountryCodes().joinIntoString (" "), info.countries);
    }
    // Table::none has no text at all.
    EXPECT_TRUE (TRTranslations::getTableText (Table::none).isEmpty());
}

TEST_F (Translations, TheGivenRowsAreExact)
{
    struct Given { const char* english; const char* ja; const char* ko; const char* hans; const char* hant; };
    const Given given[] = {
        { "Voice isolation", "ボイスアイソレーション", "음성 분리", "人声分离", "人聲分離" },
        { "Bypassed", "バイパス", "바이패스", "旁通", "繞過" },
        { "Engaged", "有効", "활성화됨", "启用", "啟用" },
        { "Full", "フルモデル", "전체 모델", "全量", "全量" },
        { "Lite", "ライトモデル", "경량 모델", "轻量", "輕量" },
        { "Amount", "強度", "강도", "强度", "強度" },
        { "About", "このアプリについて", "정보", "关于", "關於" },
        { "Remove {instance}?", "{instance}を削除しますか？", "{instance}을(를) 제거하시겠습니까?", "删除{instance}？", "移除{instance}？" },
    };

    for (const auto& g : given)
    {
        SCOPED_TRACE (g.english);
        const char* expected[] = { g.ja, g.ko, g.hans, g.hant };
        // The columns line up with tables[0] to tables[3].
        for (int t = 0; t < 4; ++t)
        {
            // Each table is parsed into its own LocalisedStrings rather than installed, so nothing
            // global changes.
            const juce::LocalisedStrings strings (TRTranslations::getTableText (tables[t].table), false);
            EXPECT_EQ (strings.translate (g.english), juce::String::fromUTF8 (expected[t])) << tables[t].tag;
        }
    }
}

TEST_F (Translations, EveryRowIsTranslatedKeepsItsPlaceholderAndCanWrap)
{
    for (const auto& info : tables)
    {
        SCOPED_TRACE (info.tag);
        for (const auto& row : readRows (TRTranslations::getTableText (info.table)))
        {
            SCOPED_TRACE (row.english);
            // A loanword must be exactly its English, and no other row may be.
            if (info.loanwords.contains (row.english))
            {
                EXPECT_EQ (row.translation, row.english);
                continue;
            }
            EXPECT_NE (row.translation, row.english);
            EXPECT_TRUE (row.translation.isNotEmpty());
            // A placeholder and a product's name stay as they are.
            const auto letters = row.translation.removeCharacters ("{}").replace ("instance", "").replace ("JACK", "");
            EXPECT_FALSE (letters.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) << row.translation;
            // A row carries the placeholder exactly when its English does, so the caller's
            // substitution still has something to replace.
            EXPECT_EQ (row.translation.contains ("{instance}"), row.english.contains ("{instance}"));

            // JUCE 7 wraps only at spaces: no run of characters may be longer than a short line.
            for (const auto& word : juce::StringArray::fromTokens (row.translation, " ", ""))
                EXPECT_LE (word.length(), 20) << word;

            // Chinese clauses are short enough to wrap after their punctuation; a blank
            // inside a clause reads as a stray gap.
            if (info.table == Table::simplifiedChinese || info.table == Table::traditionalChinese)
                for (int i = row.translation.indexOfChar (' '); i > 0; i = row.translation.indexOfChar (i + 1, ' '))
                    EXPECT_TRUE (juce::String::fromUTF8 ("。？！，").containsChar (row.translation[i - 1])) << row.translation;
        }
    }
}

TEST_F (Translations, LocaleComesFromTheFirstSetVariable)
{
    struct Case { const char* lcAll; const char* lcMessages; const char* lang; const char* languageList;
                  const char* language; const char* country; const char* display; };
    // The four arguments are LC_ALL, LC_MESSAGES, LANG and LANGUAGE. The first non-blank of the
    // first three wins, so POSIX in LC_ALL beats the Korean LC_MESSAGES and gives en/us, as C
    // does. Codeset and modifier are dropped, case is folded, and a missing country becomes us.
    // The display language is LANGUAGE's first non-empty entry, else en.
    const Case cases[] = {
        { "", "", "ja_JP.UTF-8", "", "ja", "jp", "en" },
        { "", "", "", "", "en", "us", "en" },
        { "", "", "C", "", "en", "us", "en" },
        { "", "", "C.UTF-8", "", "en", "us", "en" },
        { "POSIX", "ko_KR.UTF-8", "zh_CN.UTF-8", "", "en", "us", "en" },
        { "", "zh_TW.UTF-8", "de_DE.UTF-8", "", "zh", "tw", "en" },
        { "  ", "", "zh_CN.GB18030@stroke", "zh_TW:zh_CN:en", "zh", "cn", "zh_TW" },
        { "", "", "ZH_hk", "zh-Hant-HK", "zh", "hk", "zh-Hant-HK" },
        { "", "", "ko", "", "ko", "us", "en" },
        { "de_AT@euro", "ja_JP", "", ":en", "de", "at", "en" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lcAll) + "|" + c.lcMessages + "|" + c.lang + "|" + c.languageList);
        const auto locale = TRTranslations::parseLocale (c.lcAll, c.lcMessages, c.lang, c.languageList);
        EXPECT_EQ (locale.language, c.language);
        EXPECT_EQ (locale.country, c.country);
        EXPECT_EQ (locale.displayLanguage, c.display);
    }
}

TEST_F (Translations, TableChoiceFollowsLanguageCountryAndScript)
{
    struct Case { const char* language; const char* country; const char* display; Table expected; };
    // Japanese and Korean go by language alone, in any case. For zh, a country of tw, hk or mo
    // picks Traditional. Otherwise a zh display with Hant or a TW, HK or MO region picks
    // Traditional, while an explicit Hans picks Simplified even with HK. A display that is not zh
    // is ignored, and any other language gets no table.
    const Case cases[] = {
        { "ja", "jp", "en", Table::japanese },
        { "JA", "us", "de-DE", Table::japanese },
        { "Ja", "cn", "zh-Hant-TW", Table::japanese },
        { "ko", "kr", "en", Table::korean },
        { "zh", "sg", "zh-Hans-SG", Table::simplifiedChinese },
        { "zh", "cn", "zh-Hant-TW", Table::traditionalChinese },
        { "zh", "hk", "en-US", Table::traditionalChinese },
        { "zh", "TW", "en", Table::traditionalChinese },
        { "zh", "mo", "zh-Hans", Table::traditionalChinese },
        { "zh", "cn", "en", Table::simplifiedChinese },
        { "zh", "us", "en", Table::simplifiedChinese },          // a failed country query
        { "zh", "cn", "zh_TW", Table::traditionalChinese },
        { "zh", "cn", "zh_HK.UTF-8", Table::traditionalChinese },
        { "zh", "cn", "zh-MO", Table::traditionalChinese },
        { "zh", "cn", "zh_Hant", Table::traditionalChinese },
        { "zh", "cn", "zh-Hans-HK", Table::simplifiedChinese },
        { "zh", "cn", "en_TW", Table::simplifiedChinese },
        { "de", "de", "zh-Hant-TW", Table::none },
        { "en", "us", "en", Table::none },
        { "", "", "", Table::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.language) + " " + c.country + " " + c.display);
        EXPECT_EQ ((int) TRTranslations::chooseTable (c.language, c.country, c.display), (int) c.expected);
    }
}

/** Sets the locale variables for one test and restores them after. */
struct ScopedLocale
{
    // All four variables are saved and unset, then LANG is set, and LANGUAGE too when given, so
    // nothing from the real environment leaks into a case. On destruction, a variable that had no
    // value is unset again.
    explicit ScopedLocale (const char* lang, const char* languageList = nullptr)
    {
        for (auto* name : names)
        {
            const auto* value = std::getenv (name);
            saved.push_back (value != nullptr ? std::optional<std::string> (value) : std::nullopt);
            unsetenv (name);
        }
        setenv ("LANG", lang, 1);
        if (languageList != nullptr)
            setenv ("LANGUAGE", languageList, 1);
    }

    ~ScopedLocale()
    {
        for (size_t i = 0; i < std::size (names); ++i)
            if (saved[i]) setenv (names[i], saved[i]->c_str(), 1); else unsetenv (names[i]);
    }

    // saved holds one entry per name, in this order.
    static constexpr const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE" };
    std::vector<std::optional<std::string>> saved;
};

TEST_F (Translations, InstallsTheTableOfTheEnvironmentsLocale)
{
    struct Case { const char* lang; const char* languageList; const char* close; };
    // LANGUAGE can move Chinese between scripts but never picks a table on its own, so C with ja
    // stays English.
    const Case cases[] = {
        { "ja_JP.UTF-8", nullptr, "閉じる" },
        { "ko_KR.UTF-8", nullptr, "닫기" },
        { "zh_CN.UTF-8", nullptr, "关闭" },
        { "zh_CN.UTF-8", "zh_TW:zh_CN", "關閉" },
        { "zh_HK.UTF-8", "en_US", "關閉" },
        { "de_DE.UTF-8", nullptr, "Close" },
        { "C", "ja", "Close" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lang);
        // Cleared first, so each case sees only the table its own locale installs.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        const ScopedLocale locale (c.lang, c.languageList);
        // It returns true in every case here, including the German and C locales, which get no
        // table.
        EXPECT_TRUE (installTranslations());
        EXPECT_EQ (juce::translate ("Close"), juce::String::fromUTF8 (c.close));
        EXPECT_EQ (juce::translate ("Vocal booth 2"), "Vocal booth 2");   // not a row: shown as it stands
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);
    const ScopedLocale german ("de_DE.UTF-8");
    installTranslations();
    // A locale without a table leaves no mappings installed, so juce::translate returns its input.
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr);
}

TEST_F (Translations, ASecondInstallOnceInstallsNothing)
{
    const ScopedLocale locale ("ko_KR.UTF-8");
    installTranslationsOnce();
    ASSERT_NE (juce::LocalisedStrings::getCurrentMappings(), nullptr);
    EXPECT_EQ (juce::translate ("Cancel"), juce::String::fromUTF8 ("취소"));

    juce::LocalisedStrings::setCurrentMappings (nullptr);
    // After the mappings are cleared by hand, a second call installs nothing, so only the first
    // call in a run has any effect.
    installTranslationsOnce();
    EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings(), nullptr);
}

TEST_F (Translations, ComponentsMadeAfterInstallingShowTheTranslations)
{
    const ScopedLocale locale ("ja_JP.UTF-8");
    installTranslations();
    TRToggleButton toggle;
    // Made after the install, the toggle shows its button, bypassed and engaged texts in Japanese.
    EXPECT_EQ (toggle.getButtonText(), juce::String::fromUTF8 ("ボイスアイソレーション"));
    EXPECT_EQ (toggle.getBypassedText(), juce::String::fromUTF8 ("バイパス"));
    EXPECT_EQ (toggle.getEngagedText(), juce::String::fromUTF8 ("有効"));
}

/** The characters of the text that the face at file/index lacks, asked of fontconfig afresh. */
juce::String missingCharacters (const juce::File& file, int index, const juce::String& text, juce::String& family)
{
    int count = 0;
    // fontconfig scans the face file itself. A null pattern means the face could not be read, and
    // then every character counts as missing.
    auto* pattern = FcFreeTypeQuery (reinterpret_cast<const FcChar8*> (file.getFullPathName().toRawUTF8()), index, nullptr, &count);
    if (pattern == nullptr)
        return text;

    FcChar8* name = nullptr;
    // family is left unchanged when the pattern names no family.
    if (FcPatternGetString (pattern, FC_FAMILY, 0, &name) == FcResultMatch)
        family = juce::String::fromUTF8 (reinterpret_cast<const char*> (name));

    juce::String missing;
    FcCharSet* charset = nullptr;
    // Without a character set nothing can be confirmed, so the whole text counts as missing.
    if (FcPatternGetCharSet (pattern, FC_CHARSET, 0, &charset) != FcResultMatch)
        missing = text;
    else
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            // Control characters below 0x20, such as the table text's newlines, are skipped, and
            // each missing character is listed only once.
            if (c >= 0x20 && FcCharSetHasChar (charset, (FcChar32) c) == FcFalse && ! missing.containsChar (c))
                missing << juce::String::charToString (c);
        }
    // The family name and character set belong to the pattern, so both are used before it is
    // destroyed.
    FcPatternDestroy (pattern);
    return missing;
}

TEST_F (Translations, TheChosenTypefaceHasEveryCharacterAndBecomesTheDefault)
{
    const auto symbols = juce::String::fromUTF8 ("→•·");
    // These are the symbols the face must cover besides the table text.
    EXPECT_EQ (juce::String::fromUTF8 (TRTranslations::extraSymbols), symbols);

    for (const auto& info : tables)
    {
        SCOPED_TRACE (info.tag);
        const auto choice = TRTranslations::findTypefaceFor (info.table);
        ASSERT_TRUE (choice.family.isNotEmpty());

        juce::String family;
        // The table text includes its header and English keys, so the face must cover Latin
        // letters as well as the translations and symbols.
        EXPECT_EQ (missingCharacters (choice.file, choice.faceIndex, TRTranslations::getTableText (info.table) + symbols, family), "");
        EXPECT_EQ (family, choice.family);

        // useTypefaceFor must install the chosen face so that a plain 15 px font made afterwards
        // resolves to that family. For Table::none it returns false.
        ASSERT_TRUE (TRTranslations::useTypefaceFor (info.table));
        EXPECT_EQ (juce::Font (15.0f, juce::Font::plain).getTypefacePtr()->getName(), choice.family);
    }
    EXPECT_FALSE (TRTranslations::useTypefaceFor (Table::none));
}

/** Every row of a table as the program would draw it: English on the left, its translation on the right. */
struct TranslationSheet : SnapshotSheet
{
    // The program's toggle, button and combo box sit along the top. Below them comes one row per
    // table row, English in a 360 px column and its translation in a 380 px column, each row as
    // tall as its taller text plus 6 px. With the 12 px margins the sheet is 776 px wide.
    explicit TranslationSheet (const juce::String& tableText)
    {
        addAndMakeVisible (toggle);
        toggle.setToggleState (true, juce::dontSendNotification);
        // TRANS looks the texts up in whatever mappings are installed when the sheet is built.
        closeButton.setButtonText (TRANS ("Close"));
        addAndMakeVisible (closeButton);
        model.addItemList ({ TRANS ("Full"), TRANS ("Lite") }, 1);
        model.setSelectedId (2, juce::dontSendNotification);
        model.setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (model);

        int y = top;
        for (const auto& row : readRows (tableText))
        {
            auto english = layOut (row.english, TRColours::greyText, englishWidth);
            auto translation = layOut (row.translation, TRColours::lightText, translationWidth);
            const auto height = (int) std::ceil (juce::jmax (english.getHeight(), translation.getHeight())) + 6;
            rows.push_back ({ std::move (english), std::move (translation), y });
            y += height;
        }
        setSize (margin * 3 + englishWidth + translationWidth, y + margin);
    }

    // This runs before the members are destroyed, so the combo box no longer refers to the look
    // and feel when it goes.
    ~TranslationSheet() override { model.setLookAndFeel (nullptr); }

    static juce::TextLayout layOut (const juce::String& text, juce::uint32 colour, int width)
    {
        juce::AttributedString s;
        s.append (text, juce::Font (15.0f, juce::Font::plain), juce::Colour (colour));
        juce::TextLayout layout;
        // The layout wraps at the column width, and the snapshot test checks that its widest line
        // stays within that width.
        layout.createLayout (s, (float) width);
        return layout;
    }

    void resized() override
    {
        toggle.setBounds (margin, margin, 300, 30);
        closeButton.setBounds (margin + 320, margin + 2, 90, 26);
        model.setBounds (margin + 430, margin + 2, 160, 26);
    }

    void paint (juce::Graphics& g) override
    {
        SnapshotSheet::paint (g);
        for (const auto& row : rows)
        {
            // A faint line, the outline grey at alpha 80 of 255, is drawn 3 px above each row to
            // separate it from the one before.
            g.setColour (juce::Colour (TRColours::outlineGrey).withAlpha ((juce::uint8) 80));
            g.fillRect (margin, row.y - 3, getWidth() - 2 * margin, 1);
            row.english.draw (g, { (float) margin, (float) row.y, (float) englishWidth, 1000.0f });
            row.translation.draw (g, { (float) (2 * margin + englishWidth), (float) row.y, (float) translationWidth, 1000.0f });
        }
    }

    struct LaidOutRow { juce::TextLayout english, translation; int y; };
    // The first row starts at 62, below the 12 px margin and the 30 px tall controls.
    static constexpr int margin = 12, englishWidth = 360, translationWidth = 380, top = 62;
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
    TRToggleButton toggle;
    TRButton closeButton { {} };
    juce::ComboBox model;
    std::vector<LaidOutRow> rows;
};

TEST_F (Translations, SnapshotSheetsShowEveryRowInTheProgramsFont)
{
    for (const auto& info : tables)
    {
        SCOPED_TRACE (info.tag);
        const auto text = TRTranslations::getTableText (info.table);
        // setCurrentMappings takes ownership, so each pass replaces and frees the previous table.
        // TRANS in the sheet then shows this table, and TearDown clears it at the end.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (text, false));
        ASSERT_TRUE (TRTranslations::useTypefaceFor (info.table));

        TranslationSheet sheet (text);
        saveSnapshot (sheet, juce::String ("translations-") + info.tag + ".png");
        // The sheet must lay out one row for each English key.
        EXPECT_EQ (sheet.rows.size(), numRows);

        // The longest message wraps inside its column instead of running past it.
        for (const auto& row : sheet.rows)
            EXPECT_LE (row.translation.getWidth(), (float) TranslationSheet::translationWidth + 0.5f);
    }
}
} // namespace
