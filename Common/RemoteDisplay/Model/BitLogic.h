#pragma once
// XOR differencing: the process-wide XOR engine.
//
// CXOROperation (plain 64-bit words, then a byte tail), CXOROperationSSE2
// (16-byte blocks) and CXOROperationAVX2 (32-byte blocks) give the same
// bytes; CBitLogic picks the widest one the processor and the operating
// system support once, at construction, from CPUID / XGETBV. The vector forms
// are compiled with target attributes, so the program itself stays baseline
// x86-64 and runs on any processor of that family.
//
// The destination may be the same buffer as either source; partly
// overlapping buffers are not allowed. No state changes after construction:
// every operation may run on any thread at once.
#include <cstdint>

#include "Base/Object.h"
#include "Base/SmartPtr.h"

namespace RemoteDisplay {

enum class XorForm : int32_t { Plain = 0, SSE2 = 1, AVX2 = 2 };

class CXOROperation : public virtual Base::Object {
public:
    // destination[i] = first[i] ^ second[i] for i < length.
    virtual void XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length);
};

class CXOROperationSSE2 : public CXOROperation {
public:
    void XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length) override;
};

class CXOROperationAVX2 : public CXOROperation {
public:
    void XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length) override;
};

// The processor identification words the choice is made from.
struct CpuFeatures {
    uint32_t maxStandardLeaf = 0;
    uint32_t leaf1Ecx = 0;
    uint32_t leaf1Edx = 0;
    uint32_t leaf7Ebx = 0;  // 0 unless maxStandardLeaf >= 7
    uint64_t xcr0 = 0;      // XGETBV(0), read only when OSXSAVE is set
};

class CBitLogic : public virtual Base::Object {
public:
    // Chooses the form from this processor's features.
    CBitLogic();
    // A given form (tests, benchmarks). A form the processor lacks must not
    // be used: check IsFormSupported first.
    explicit CBitLogic(XorForm form);

    // The XOR of the plain 64-bit loop, with *equal set to 1 when both
    // sources are equal over the whole length, else 0. Never stops early.
    // A null flag pointer is allowed (the flag is then not reported).
    virtual void XORAndCompare(const uint8_t* first, const uint8_t* second, uint8_t* destination,
                               uint32_t length, int* equal);
    // The chosen form's XOR.
    virtual void XOR(const uint8_t* first, const uint8_t* second, uint8_t* destination, uint32_t length);

    XorForm get_Form() const { return m_form; }

    // The identification words of this processor.
    static CpuFeatures ReadCpuFeatures();
    // AVX2 when leaf 7 EBX bit 5 is set and OSXSAVE (leaf 1 ECX bit 27) with
    // XCR0 bits 1 and 2; else SSE2 when leaf 1 EDX bit 26; else Plain.
    static XorForm ChooseForm(const CpuFeatures& features);
    static bool IsFormSupported(XorForm form);
    static Base::SmartPtr<CXOROperation> MakeOperation(XorForm form);

    // The process-wide engine (g_BitLogic).
    static CBitLogic* Instance();

private:
    XorForm m_form;
    Base::SmartPtr<CXOROperation> m_operation;
};

// Built by a static initialiser before the program's entry point.
extern Base::SmartPtr<CBitLogic> g_BitLogic;

}  // namespace RemoteDisplay
