#pragma once
// Run-time classes: a document template makes its document, frame and view
// from them without knowing their types.

#include <type_traits>

class CCmdTarget;

struct CRuntimeClass {
  CCmdTarget* (*m_pfnCreateObject)();
  CCmdTarget* CreateObject() const { return m_pfnCreateObject(); }
};

#define DECLARE_DYNCREATE(class_name)           \
 public:                                        \
  static const CRuntimeClass class##class_name; \
  static CCmdTarget* CreateObject();

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                      \
  static_assert(std::is_base_of_v<base_class_name, class_name>);                              \
  CCmdTarget* class_name::CreateObject() { return new class_name; }                           \
  const CRuntimeClass class_name::class##class_name{&class_name::CreateObject};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
