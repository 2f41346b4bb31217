/*
 * Builds the XML text as one string, line by line, from values already read from the store. Texts
 * are escaped before they go between tags, while the serial number is converted to digits instead.
 * Model, address, MAC and serial are prepared once because several elements reuse them.
 */
#include "description_document.h"

#include "markup_escape.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Fixed texts of the product.
constexpr char kManufacturer[] = "Nuvra";
constexpr char kManufacturerUrl[] = "http://www.nuvra.example/";
constexpr char kModelUrl[] = "http://www.nuvra.example/q8/";

// Puts escapedText in as it stands, so the caller must have escaped it.
std::string element(const char* name, const std::string& escapedText)
{
    return std::string("<") + name + ">" + escapedText + "</" + name + ">\n";
}

std::string fiveDigits(const std::string& decimal)
{
    char text[16];
    // The remainder keeps the number to eight digits, which fits the buffer; "42" gives "00042",
    // and a text that does not start with a number gives "00000".
    std::snprintf(text, sizeof text, "%05lu", std::strtoul(decimal.c_str(), nullptr, 10) % 100000000UL);
    return text;
}

} // namespace

std::string descriptionDocument(const DescriptionValues& v)
{
    const std::string model = markupEscaped(v.modelName);
    const std::string address = markupEscaped(v.ipAddress);
    const std::string mac = markupEscaped(v.macAddress);
    const std::string serial = fiveDigits(v.serialNumber);
    std::string doc;
    doc += "<?xml version=\"1.0\"?>\n";
    doc += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n";
    doc += "<specVersion>\n<major>1</major>\n<minor>0</minor>\n</specVersion>\n";
    doc += "<device>\n";
    doc += element("deviceType", "urn:schemas-upnp-org:device:Basic:1");
    doc += element("friendlyName", model + "(" + address + ")[" + mac + "]");
    doc += element("manufacturer", markupEscaped(kManufacturer));
    doc += element("manufacturerURL", markupEscaped(kManufacturerUrl));
    doc += element("modelDescription", markupEscaped(v.description));
    doc += element("modelName", model);
    doc += element("modelNumber", serial);
    doc += element("modelURL", markupEscaped(kModelUrl));
    doc += element("serialNumber", serial);
    // Model and MAC together form the identifier, so it changes when either store value does.
    doc += element("UDN", "uuid:Upnp-" + model + "-" + mac);
    doc += "<serviceList>\n<service>\n<serviceType></serviceType>\n<serviceId></serviceId>\n"
           "<SCPDURL></SCPDURL>\n<controlURL></controlURL>\n<eventSubURL></eventSubURL>\n</service>\n"
           "</serviceList>\n";
    doc += element("presentationURL", "http://" + address + ":" + markupEscaped(v.httpPort) + "/");
    doc += "</device>\n</root>\n";
    return doc;
}
