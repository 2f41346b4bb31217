/*
 * Turns the events of the control into lines of text on standard output. Invoke is the entry
 * point: VariantText renders each argument, calling itself for a reference and ByteArrayText for a
 * byte array, and Say prints the joined line. Wide strings leave as UTF-8 through Narrow. The sink
 * also keeps the connection statuses, so a host can look at them afterwards.
 */
#pragma once
// What the control's test hosts share: their output, one line at a time,
// and the event sink that prints what the control fires.
#include "liveviewx_ids.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

inline std::string Narrow(const wchar_t* text)
{
    if (!text)
        return "";
    // With length -1 the size counts the terminating null: "abc" gives 4 and a string of 3. A
    // failure gives 0 and an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

inline void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Without the flush, piped output would wait in the buffer and be lost if the host ended
    // abruptly.
    std::fflush(stdout);
}

// "bytes" and each byte's value.
inline std::string ByteArrayText(SAFEARRAY* bytes)
{
    std::string text = "bytes";
    unsigned char* data = nullptr;
    if (SafeArrayGetDim(bytes) != 1 || FAILED(SafeArrayAccessData(bytes, reinterpret_cast<void**>(&data))))
        return text;
    for (ULONG i = 0; i < bytes->rgsabound[0].cElements; ++i)
        text += " " + std::to_string(data[i]);
    SafeArrayUnaccessData(bytes);
    return text;
}

inline std::string VariantText(const VARIANT& in)
{
    VARIANT v;
    VariantInit(&v);
    // The fallback: a value that no branch below can turn into text shows its type number.
    std::string text = "<" + std::to_string(V_VT(&in)) + ">";
    if (V_VT(&in) == VT_BOOL)
        text = V_BOOL(&in) ? "true" : "false";
    else if (V_VT(&in) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&in))
        text = VariantText(*V_VARIANTREF(&in));
    else if (V_VT(&in) == (VT_ARRAY | VT_UI1) && V_ARRAY(&in))
        text = ByteArrayText(V_ARRAY(&in));
    else if (SUCCEEDED(VariantChangeType(&v, const_cast<VARIANT*>(&in), 0, VT_BSTR)))
        text = Narrow(V_BSTR(&v));
    VariantClear(&v);
    return text;
}

// Prints every event as "<label> <dispid> <arguments>".
class EventSink : public IDispatch {
public:
    explicit EventSink(const std::string& label) : label_(label) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__DLiveViewXEvents) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing here deletes the sink, so its owner must keep it alive
    // while it is connected.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        std::string line = label_ + " " + std::to_string(id);
        // Arguments arrive last first, so counting down prints them in declared order.
        for (UINT i = params->cArgs; i > 0; --i)
            line += " " + VariantText(params->rgvarg[i - 1]);
        Say(line);
        if (id == 1)
            lastStatus.push_back(V_I2(&params->rgvarg[0]));
        return S_OK;
    }
    std::vector<int> lastStatus;

private:
    std::string label_;
};
