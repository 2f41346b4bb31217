// The description document: its lines from the store values, and escaping
// that keeps it well-formed (xmllint checks every document).
#include "description_document.h"

#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The serial number has two digits, so the padding to five shows in the document.
DescriptionValues sample()
{
    return {"Q8", "192.168.127.100", "02:00:00:01:02:03", "Network video server", "42", "8080"};
}

// Both newlines are needed for a match: part of a line does not count, and neither does the
// document's first line, which has no newline before it.
bool hasLine(const std::string& doc, const std::string& line)
{
    return doc.find("\n" + line + "\n") != std::string::npos;
}

// xmllint's verdict on the document.
bool wellFormed(const std::string& doc)
{
    // The document goes through a real file because xmllint is given a path; exit status 0 is
    // taken as well-formed.
    TempDeviceRoot root;
    root.writeFile("/doc.xml", doc);
    const auto verdict =
        testsupport::runChild({"/usr/bin/xmllint", "--noout", root.file("/doc.xml")}, std::chrono::seconds(10));
    return verdict.status == 0;
}

TEST(DescriptionDocument, LinesCarryTheStoreValues)
{
    const std::string doc = descriptionDocument(sample());
    // rfind from position 0 matches at the very start only, which covers the first line that
    // hasLine cannot find.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n", 0), 0u);
    for (const char* line : {"<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>",
                             "<friendlyName>Q8(192.168.127.100)[02:00:00:01:02:03]</friendlyName>",
                             "<modelDescription>Network video server</modelDescription>", "<modelName>Q8</modelName>",
                             "<modelNumber>00042</modelNumber>", "<serialNumber>00042</serialNumber>",
                             "<UDN>uuid:Upnp-Q8-02:00:00:01:02:03</UDN>",
                             "<presentationURL>http://192.168.127.100:8080/</presentationURL>"})
        EXPECT_TRUE(hasLine(doc, line)) << line << "\n" << doc;
    EXPECT_TRUE(wellFormed(doc)) << doc;
}

TEST(DescriptionDocument, MarkupInValuesIsEscaped)
{
    DescriptionValues v = sample();
    v.modelName = "Q8 <pro> & \"more\"";
    // Left unescaped, this text would close its element early and add one of its own.
    v.description = "</modelDescription><evil/>";
    const std::string doc = descriptionDocument(v);
    EXPECT_TRUE(hasLine(doc, "<modelName>Q8 &lt;pro&gt; &amp; &quot;more&quot;</modelName>")) << doc;
    EXPECT_TRUE(hasLine(doc, "<modelDescription>&lt;/modelDescription&gt;&lt;evil/&gt;</modelDescription>")) << doc;
    EXPECT_TRUE(wellFormed(doc)) << doc;
}

} // namespace
