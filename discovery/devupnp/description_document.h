#pragma once
#include <string>

// The device description document devupnp serves, built from the store.
struct DescriptionValues {
    std::string modelName;
    std::string ipAddress;
    std::string macAddress;
    std::string description;
    std::string serialNumber; // decimal text, written as five digits
    std::string httpPort;
};

// The document, one element a line; every value is XML-escaped.
std::string descriptionDocument(const DescriptionValues& values);
