/*
 * Runs the manager against real package files in a temporary directory: names, defaults filled at
 * the first save, which value wins on load, and how errors come out. A typical test writes a
 * package in an inner scope, closes it by leaving that scope, and opens the same file again to see
 * what was stored. Packages that the manager would not produce itself are built with addPart from
 * the XML of the serializers. Saving goes through package->save(), which calls the manager when
 * its value has been set.
 */
#include <opc/qxservices/CorePropertiesManager.h>

#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/PackageHelper.h>
#include <opc/qxservices/CorePropertiesExtensionSerializer.h>
#include <opc/qxservices/CorePropertiesSerializer.h>
#include <opc/qxservices/Exceptions.h>

#include <qxtest/Expect.h>
#include <qxtest/TempDir.h>

#include "coreproperties/CorePropertiesTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using opc::model::ContentType;
using opc::model::Package;
using opc::model::PackageHelper;
using opc::model::Part;
using opc::model::PartName;

const char kNotAllSet[] = "Not all required core properties are set";
const std::u16string kType = CorePropertiesManager::getRelationshipType();
const std::u16string kExtensionType = CorePropertiesManager::getExtensionRelationshipType();

// The least that isValid accepts. The created time and the version are left unset, so a default
// filled in by a save shows up. The friendly name can be varied to tell which of several values
// was read.
CoreProperties complete(const char16_t* friendlyName = u"Code") {
    return CoreProperties(u"application/vnd.quillex.keldar.code", friendlyName, u"R2047b");
}

// Writes text into a new part with a package relationship of the given type.
void addPart(Package& package, const std::u16string& relationshipType, const std::u16string& name,
             const std::string& text) {
    // The content type is not the manager's own; the manager finds a part by its relationship and
    // does not look at this type.
    Part part = package.createPart(PartName(name), ContentType(u"application/xml"),
                                   opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
    const opc::ByteArray bytes = testing::toBytes(text);
    part.getOutputStream().write(bytes.data(), bytes.size());
    package.createInternalRelationship(relationshipType, part.getName().getURI(), u"");
}

// Uses the serializer without a manager, so that a test can store a part without the checks and
// defaults of doSave.
std::string coreXml(const CoreProperties& properties) {
    opc::ByteArray bytes;
    opc::ByteArrayOutAdaptor out(bytes);
    CorePropertiesSerializer().save(properties, out);
    return testing::toText(bytes);
}

// Also takes an object with nothing set, which gives a document with a bare root and no version.
std::string extensionXml(const CoreProperties& properties) {
    opc::ByteArray bytes;
    opc::ByteArrayOutAdaptor out(bytes);
    CorePropertiesExtensionSerializer().save(properties, out);
    return testing::toText(bytes);
}

// Reads one part by its name and past the manager, which would show only the first part of a type
// and would mix in the other sources.
CoreProperties readCorePart(Package& package, const std::u16string& name) {
    opc::InputStream& in = package.getPart(PartName(name)).getInputStream();
    // The stream may have been used before, so it is taken back to its beginning ahead of the
    // parse.
    in.reset();
    CoreProperties properties;
    CorePropertiesSerializer().load(in, properties);
    return properties;
}

// create and reopen use the same path, so a package written in one scope can be read back in the
// next.
class CorePropertiesManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<Package> create() { return Package::create(path_); }
    std::unique_ptr<Package> reopen() { return Package::open(path_); }

    static std::size_t relationshipCount(const Package& package, const std::u16string& type) {
        return package.getRelationshipsByType(type).size();
    }

    // Must stand before path_, whose initialiser calls dir_.file; members are initialised in the
    // order of their declaration.
    qxtest::TempDir dir_;
    std::string path_ = dir_.file("test.pkg");
};

// Spells the strings out because they are stored in packages: with a changed relationship type,
// findPart would no longer find the parts of packages already written.
TEST(CorePropertiesManagerNames, PartsRelationshipsAndContentTypes) {
    EXPECT_EQ(kType, u"http://schemas.quillex.com/package/2012/relationships/coreProperties");
    EXPECT_EQ(kExtensionType, u"http://schemas.quillex.com/package/2014/relationships/corePropertiesExtension");
    EXPECT_EQ(CorePropertiesManager::getPartURI().toString(), u"/metadata/qxcoreProperties.xml");
    EXPECT_EQ(CorePropertiesManager::getExtensionPartURI().toString(), u"/metadata/qxcorePropertiesExtension.xml");
    EXPECT_EQ(CorePropertiesManager::getPartContentType().toString(),
              u"application/vnd.quillex.package.coreProperties+xml");
    EXPECT_EQ(CorePropertiesManager::getExtensionPartContentType().toString(),
              u"application/vnd.quillex.package.corePropertiesExtension+xml");
}

TEST_F(CorePropertiesManagerTest, PackageWithoutOwnPartsGivesOnlyTheStandardProperties) {
    {
        // No manager takes part here, so the package gets the standard properties and neither of
        // the two own parts.
        auto package = create();
        opc::model::CoreProperties standard;
        standard.setTitle(u"standard title");
        PackageHelper::createOrUpdateCoreProperties(*package, standard);
        package->save();
    }
    auto package = reopen();
    const CorePropertiesManager manager(*package);
    const CoreProperties properties = manager.getCoreProperties();
    // Missing parts are no error: the required values read as empty strings and the version as
    // none.
    EXPECT_TRUE(properties.getContentType().empty());
    EXPECT_TRUE(properties.getContentTypeFriendlyName().empty());
    EXPECT_TRUE(properties.getKELDARRelease().empty());
    EXPECT_FALSE(properties.getKELDARVersion());
    EXPECT_EQ(properties.getTitle(), std::u16string(u"standard title"));
}

TEST_F(CorePropertiesManagerTest, IncompleteValueIsRefusedOnSaveAndNothingIsCreated) {
    auto package = create();
    CorePropertiesManager manager(*package);
    // Everything required is set except the friendly name, so a single missing value is enough for
    // the refusal.
    CoreProperties incomplete;
    incomplete.setContentType(u"application/vnd.quillex.keldar.code");
    incomplete.setKELDARRelease(u"R2047b");
    incomplete.setTitle(u"title");
    manager.setCoreProperties(incomplete);
    EXPECT_THROW_MESSAGE(package->save(), InvalidCoreProperties, kNotAllSet);
    // The check in doSave comes before any change, so the package stays empty, the standard
    // properties included.
    EXPECT_TRUE(package->getParts().empty());
    EXPECT_TRUE(package->getRelationships().empty());
}

TEST_F(CorePropertiesManagerTest, FirstSaveCreatesBothPartsAndFillsTheDefaults) {
    ptime created;
    {
        auto package = create();
        CorePropertiesManager manager(*package);
        CoreProperties value = complete();
        value.setTitle(u"title");
        manager.setCoreProperties(value);
        // The two readings of the clock enclose the save, which makes the created time testable
        // without a fixed clock.
        const ptime before = CoreProperties::getCurrentTime();
        package->save();
        const ptime after = CoreProperties::getCurrentTime();

        // Asked of the same manager, not of the file: this shows that the save puts the defaults
        // into the manager's own value.
        const CoreProperties saved = manager.getCoreProperties();
        ASSERT_TRUE(saved.getCreatedTime());
        created = *saved.getCreatedTime();
        // The time of the save, in whole seconds.
        EXPECT_EQ(created.time_of_day().fractional_seconds(), 0);
        // One second of slack is needed because the created time is cut to whole seconds: a save
        // begun at 10.75 may give 10.00, which lies before the reading.
        EXPECT_LE(before - boost::posix_time::seconds(1), created);
        EXPECT_LE(created, after);
        EXPECT_EQ(saved.getKELDARVersion(), CoreProperties::getCurrentKELDARVersion());

        const struct {
            std::u16string type;
            opc::model::URI uri;
            ContentType contentType;
        } parts[] = {
            {kType, CorePropertiesManager::getPartURI(), CorePropertiesManager::getPartContentType()},
            {kExtensionType, CorePropertiesManager::getExtensionPartURI(),
             CorePropertiesManager::getExtensionPartContentType()},
        };
        for (const auto& row : parts) {
            SCOPED_TRACE(testing::utf8(row.type.c_str()));
            const auto relationships = package->getRelationshipsByType(row.type);
            ASSERT_EQ(relationships.size(), 1u);
            // The source "/" is the package itself, so the relationships hang on the package and
            // not on another part.
            EXPECT_EQ(relationships[0].getSourceURI().toString(), u"/");
            EXPECT_EQ(relationships[0].getTargetURI(), row.uri);
            EXPECT_EQ(package->getPart(PartName(row.uri)).getContentType(), row.contentType);
        }
        // The save also creates the standard properties, which have a relationship of their own.
        EXPECT_EQ(relationshipCount(*package, PackageHelper::getCorePropertiesRelationshipType()), 1u);
    }
    auto package = reopen();
    // The manager is a temporary; getCoreProperties returns by value, so the result may outlive
    // it.
    const CoreProperties loaded = CorePropertiesManager(*package).getCoreProperties();
    EXPECT_EQ(loaded.getContentType(), u"application/vnd.quillex.keldar.code");
    EXPECT_EQ(loaded.getContentTypeFriendlyName(), u"Code");
    EXPECT_EQ(loaded.getKELDARRelease(), u"R2047b");
    EXPECT_EQ(loaded.getKELDARVersion(), CoreProperties::getCurrentKELDARVersion());
    EXPECT_EQ(loaded.getCreatedTime(), created);
    EXPECT_EQ(loaded.getTitle(), std::u16string(u"title"));
}

TEST_F(CorePropertiesManagerTest, FirstSaveKeepsAGivenCreatedTimeAndVersion) {
    const ptime created = time_from_string("2010-06-07 08:09:10");
    {
        auto package = create();
        CorePropertiesManager manager(*package);
        // Both parts are new in this test, so both defaults would be due; the values set below
        // must hold them off.
        CoreProperties value = complete();
        value.setCreatedTime(created);
        value.setKELDARVersion(u"7.7.7.777777");
        manager.setCoreProperties(value);
        package->save();
        EXPECT_EQ(manager.getCoreProperties().getCreatedTime(), created);
        EXPECT_EQ(manager.getCoreProperties().getKELDARVersion(), std::u16string(u"7.7.7.777777"));
    }
    // Looks at the file as well, since the value kept in the manager would not show what was
    // written.
    auto package = reopen();
    const CoreProperties loaded = CorePropertiesManager(*package).getCoreProperties();
    EXPECT_EQ(loaded.getCreatedTime(), created);
    EXPECT_EQ(loaded.getKELDARVersion(), std::u16string(u"7.7.7.777777"));
}

TEST_F(CorePropertiesManagerTest, SecondSaveRewritesThePartsAndFillsNoDefault) {
    {
        auto package = create();
        CorePropertiesManager manager(*package);
        manager.setCoreProperties(complete());
        package->save();
        // Counted after the first save, when all parts exist, so that the second save can be shown
        // to add none.
        const std::size_t parts = package->getParts().size();
        const std::size_t relationships = package->getRelationships().size();

        // The new value replaces the old one whole, including the created time and version that
        // the first save had filled in.
        manager.setCoreProperties(complete(u"Second"));
        package->save();
        EXPECT_EQ(package->getParts().size(), parts);
        EXPECT_EQ(package->getRelationships().size(), relationships);
        const CoreProperties saved = manager.getCoreProperties();
        // Both parts exist by now, so doSave fills nothing. A caller who wants to keep the created
        // time has to start from getCoreProperties and not from a new object.
        EXPECT_FALSE(saved.getCreatedTime());
        EXPECT_FALSE(saved.getKELDARVersion());
    }
    auto package = reopen();
    const CoreProperties loaded = CorePropertiesManager(*package).getCoreProperties();
    EXPECT_EQ(loaded.getContentTypeFriendlyName(), u"Second");
    EXPECT_FALSE(loaded.getCreatedTime());
    EXPECT_FALSE(loaded.getKELDARVersion());
}

TEST_F(CorePropertiesManagerTest, EachDefaultIsFilledOnlyWhenItsOwnPartIsCreated) {
    // In each row one part exists under a name that the manager would not choose, so a rewrite in
    // place can be told from a new part.
    const struct {
        const char* name;
        bool corePartExists;
    } cases[] = {
        {"only the core-properties part exists", true},
        {"only the extension part exists, without a version", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        {
            auto package = create();
            if (row.corePartExists)
                addPart(*package, kType, u"/old/core.xml", coreXml(complete(u"Old")));
            else
                addPart(*package, kExtensionType, u"/old/extension.xml", extensionXml(CoreProperties()));
            package->save();
        }
        auto package = reopen();
        CorePropertiesManager manager(*package);
        // The value has neither a created time nor a version, so whichever appears after the save
        // is a default.
        manager.setCoreProperties(complete(u"New"));
        package->save();

        const CoreProperties saved = manager.getCoreProperties();
        // The created time goes with the core properties part and the version with the extension
        // part. In the first row the core part exists, so the time stays unset and the version is
        // filled; in the second it is the other way round.
        EXPECT_EQ(bool(saved.getCreatedTime()), !row.corePartExists);
        EXPECT_EQ(bool(saved.getKELDARVersion()), row.corePartExists);
        // One relationship of each type shows that the existing part was reused and the missing
        // one was added once.
        EXPECT_EQ(relationshipCount(*package, kType), 1u);
        EXPECT_EQ(relationshipCount(*package, kExtensionType), 1u);
        // The existing part is rewritten in place; only the missing one is created.
        EXPECT_EQ(package->hasPart(PartName(CorePropertiesManager::getPartURI())), !row.corePartExists);
        EXPECT_EQ(package->hasPart(PartName(CorePropertiesManager::getExtensionPartURI())), row.corePartExists);
        if (row.corePartExists) {
            // The old part now holds the new name, so the save went into it and not merely past
            // it.
            EXPECT_EQ(readCorePart(*package, u"/old/core.xml").getContentTypeFriendlyName(), u"New");
        }
    }
}

TEST_F(CorePropertiesManagerTest, SaveFailingPartWayPassesTheCauseOnAndKeepsWhatItDid) {
    // The friendly name check lets through a control character that XML cannot carry, so the
    // core serializer's writer fails after the part, its relationship and the created time
    // are made.
    auto package = create();
    CorePropertiesManager manager(*package);
    manager.load();  // so that the kept value is read back below, not the half-written package
    manager.setCoreProperties(complete(u"bell\u0007"));
    // doSave does not wrap the errors of its steps, so the type of the cause arrives unchanged;
    // doLoad, by contrast, turns it into InvalidCoreProperties.
    EXPECT_THROW(package->save(), opc::model::InvalidPartContent);
    EXPECT_EQ(relationshipCount(*package, kType), 1u);
    EXPECT_TRUE(package->hasPart(PartName(CorePropertiesManager::getPartURI())));
    // The extension part comes after the core properties part in doSave, so the failure leaves it
    // uncreated.
    EXPECT_EQ(relationshipCount(*package, kExtensionType), 0u);
    EXPECT_FALSE(package->hasPart(PartName(CorePropertiesManager::getExtensionPartURI())));
    const CoreProperties kept = manager.getCoreProperties();
    // The created time is filled before the serializer runs and the version only afterwards, so
    // one is kept and the other is still unset.
    EXPECT_TRUE(kept.getCreatedTime());
    EXPECT_FALSE(kept.getKELDARVersion());
}

TEST_F(CorePropertiesManagerTest, ValueSetBeforeTheFirstLoadYieldsWhereThePackageHoldsValues) {
    // Differs from the set value in content type, friendly name and release, so each of the three
    // shows which side it came from.
    const CoreProperties fromPackage(u"application/vnd.quillex.package.value", u"From package", u"R2040a");
    CoreProperties set = complete(u"Set");
    set.setKELDARVersion(u"5.5.5.555555");
    set.setTitle(u"set title");
    set.setDescription(u"set description");
    // Holds a version and nothing else, which is all that the extension part can carry.
    CoreProperties packageVersion;
    packageVersion.setKELDARVersion(u"6.6.6.666666");

    const struct {
        const char* name;
        bool corePart, extensionPart;
    } cases[] = {
        {"core-properties part only", true, false},
        {"extension part only", false, true},
        {"both parts", true, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        {
            auto package = create();
            if (row.corePart) addPart(*package, kType, u"/metadata/qxcoreProperties.xml", coreXml(fromPackage));
            if (row.extensionPart)
                addPart(*package, kExtensionType, u"/metadata/qxcorePropertiesExtension.xml",
                        extensionXml(packageVersion));
            // Has a title but no description, in order to test below what becomes of a description
            // set beforehand.
            opc::model::CoreProperties standard;
            standard.setTitle(u"package title");
            PackageHelper::createOrUpdateCoreProperties(*package, standard);
            package->save();
        }
        auto package = reopen();
        CorePropertiesManager manager(*package);
        // Called before anything is loaded, so the getCoreProperties below still runs doLoad over
        // this value.
        manager.setCoreProperties(set);

        CoreProperties loaded = manager.getCoreProperties();
        // Without a core properties part the load has nothing to put in place of these values, and
        // the set ones remain.
        const CoreProperties& core = row.corePart ? fromPackage : set;
        EXPECT_EQ(loaded.getContentType(), core.getContentType());
        EXPECT_EQ(loaded.getContentTypeFriendlyName(), core.getContentTypeFriendlyName());
        EXPECT_EQ(loaded.getKELDARRelease(), core.getKELDARRelease());
        // The version depends on the extension part alone: 6.6.6.666666 with that part and
        // 5.5.5.555555 without it.
        EXPECT_EQ(loaded.getKELDARVersion(), (row.extensionPart ? packageVersion : set).getKELDARVersion());
        // The standard properties are replaced whole.
        EXPECT_EQ(loaded.getTitle(), std::u16string(u"package title"));
        // The set description is gone although the package has none to offer.
        EXPECT_FALSE(loaded.getDescription());

        // Once loaded, a value given back is kept as it is.
        loaded.setContentTypeFriendlyName(u"Changed");
        // No further load runs over this value, as the manager has loaded by now; the changed name
        // therefore stays.
        manager.setCoreProperties(loaded);
        EXPECT_EQ(manager.getCoreProperties().getContentTypeFriendlyName(), u"Changed");
    }
}

TEST_F(CorePropertiesManagerTest, UnreadablePartsRaiseInvalidCorePropertiesWithTheCauseMessage) {
    const std::string ns = testing::utf8(CorePropertiesSerializer::NAMESPACE);
    // The release lacks its final letter while the other two values are valid, so the release must
    // be what fails.
    const std::string badRelease = "<qxcoreProperties xmlns=\"" + ns +
                                   "\"><contentType>application/vnd.quillex.keldar.code</contentType>"
                                   "<contentTypeFriendlyName>Code</contentTypeFriendlyName>"
                                   "<keldarRelease>R2047</keldarRelease></qxcoreProperties>";
    // An empty text means that the part is not created. The rows for the extension have no core
    // properties part, so the load gets past that step and fails at the extension.
    const struct {
        const char* name;
        std::string core, extension;
        const char* message;
    } cases[] = {
        {"core part with a bad release", badRelease, "",
         "KELDAR release must have the format: R<four-digit-year>(a|b)"},
        {"extension part with another root", "", "<other/>",
         "The expected extended core properties root element is not present"},
        {"extension part with a bad version", "", "<qxcoreProperties><keldarVersion>1</keldarVersion></qxcoreProperties>",
         "KELDAR version must have the format: <digit>.<digit>.<digit>.<6 or more digits>"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        {
            auto package = create();
            if (!row.core.empty()) addPart(*package, kType, u"/core.xml", row.core);
            if (!row.extension.empty()) addPart(*package, kExtensionType, u"/extension.xml", row.extension);
            package->save();
        }
        auto package = reopen();
        const CorePropertiesManager manager(*package);
        // The type is that of the manager and the message that of the serializer or setter, which
        // doLoad carries over with what().
        EXPECT_THROW_MESSAGE(manager.getCoreProperties(), InvalidCoreProperties, row.message);
        // A failed load is tried again, and reads the parts from their beginning.
        EXPECT_THROW_MESSAGE(manager.load(), InvalidCoreProperties, row.message);
    }
}

TEST_F(CorePropertiesManagerTest, RelationshipToAMissingPartRaisesInvalidCoreProperties) {
    auto package = create();
    package->createInternalRelationship(kType, opc::model::URI(u"/missing.xml"), u"");
    // The message is taken from the package itself, so the test does not depend on how the library
    // words it.
    std::string expected;
    try {
        package->getPart(PartName(u"/missing.xml"));
    } catch (const opc::model::PartNotFound& e) {
        expected = e.what();
    }
    // Stays empty if getPart did not throw, and the test then ends here instead of comparing with
    // nothing.
    ASSERT_FALSE(expected.empty());
    const CorePropertiesManager manager(*package);
    // A relationship without its part is an error, unlike a package without the relationship,
    // which loads without complaint.
    EXPECT_THROW_MESSAGE(manager.load(), InvalidCoreProperties, expected);
}

TEST_F(CorePropertiesManagerTest, OnlyTheFirstRelationshipOfATypeIsReadAndWritten) {
    {
        auto package = create();
        addPart(*package, kType, u"/first.xml", coreXml(complete(u"First")));
        addPart(*package, kType, u"/second.xml", coreXml(complete(u"Second")));
        // Each version repeats one digit, so the value read tells at once from which extension
        // part it came.
        CoreProperties firstVersion, secondVersion;
        firstVersion.setKELDARVersion(u"1.1.1.111111");
        secondVersion.setKELDARVersion(u"2.2.2.222222");
        addPart(*package, kExtensionType, u"/first-extension.xml", extensionXml(firstVersion));
        addPart(*package, kExtensionType, u"/second-extension.xml", extensionXml(secondVersion));
        package->save();
    }
    auto package = reopen();
    CorePropertiesManager manager(*package);
    // Loads before changing the value, so that the change made below is not overwritten by a later
    // load.
    CoreProperties value = manager.getCoreProperties();
    EXPECT_EQ(value.getContentTypeFriendlyName(), u"First");
    EXPECT_EQ(value.getKELDARVersion(), std::u16string(u"1.1.1.111111"));

    value.setContentTypeFriendlyName(u"Third");
    manager.setCoreProperties(value);
    package->save();
    // Both parts are read by name, as the manager itself would show only the first.
    EXPECT_EQ(readCorePart(*package, u"/first.xml").getContentTypeFriendlyName(), u"Third");
    EXPECT_EQ(readCorePart(*package, u"/second.xml").getContentTypeFriendlyName(), u"Second");
    // The save found parts under other names and used them, so none appears under the manager's
    // own names.
    EXPECT_FALSE(package->hasPart(PartName(CorePropertiesManager::getPartURI())));
    EXPECT_FALSE(package->hasPart(PartName(CorePropertiesManager::getExtensionPartURI())));
}

TEST_F(CorePropertiesManagerTest, CustomRelationshipIdNamesTheStandardPropertiesRelationship) {
    const struct {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing. Each row thus
        // picks its own constructor call.
        std::unique_ptr<CorePropertiesManager> (*make)(Package&);
        bool custom;
    } cases[] = {
        {"custom id", [](Package& p) { return std::make_unique<CorePropertiesManager>(p, u"rIdCustomCore"); }, true},
        {"empty id", [](Package& p) { return std::make_unique<CorePropertiesManager>(p, u""); }, false},
        {"no id", [](Package& p) { return std::make_unique<CorePropertiesManager>(p); }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto package = create();
        // Declared after the package, so it is destroyed before the package it works on.
        const auto manager = row.make(*package);
        manager->setCoreProperties(complete());
        package->save();
        const auto relationships = package->getRelationshipsByType(PackageHelper::getCorePropertiesRelationshipType());
        ASSERT_EQ(relationships.size(), 1u);
        // Without a custom id the package picks one of its own. The test does not fix which, but
        // asks that it is not the custom id and, below, that it is not empty.
        EXPECT_EQ(relationships[0].getID() == u"rIdCustomCore", row.custom);
        EXPECT_FALSE(relationships[0].getID().empty());
    }
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
