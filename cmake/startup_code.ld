/* The code every start runs once, gathered in one place. The kernel maps a
   file's pages in runs of 64 KiB around each one touched, so the program's
   resident size after start-up depends less on how much code start-up runs
   than on how many places it runs it in: each source file's initialiser of
   its constants, with the copy of the string constructor the compiler makes
   in each file for it, and each maker's catalogue row and built-in entry
   (with the function wrappers their copies run), are all over the program
   otherwise, a run of pages each.
   Added to the linker's own script, ahead of the rest of the code; a maker
   added later is gathered by its names alone. */
SECTIONS
{
  .text.startup :
  {
    *(.text.startup .text.startup.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC1IS3_EEPKcRKS3_.constprop.*)
    *(.text._ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC2IS3_EEPKcRKS3_.constprop.*)
    *(.text._ZN8brivanta*3RowE* .text._ZN8brivanta*7BuiltinE*)
    *(.text._ZNSt17_Function_handlerI*3RowE*_M_managerE*)
    *(.text._ZNSt17_Function_handlerI*7BuiltinE*_M_managerE*)
  }
}
INSERT BEFORE .text;
