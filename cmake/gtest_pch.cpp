// The target that holds the precompiled GoogleTest header (cmake/NuvraTest.cmake).
