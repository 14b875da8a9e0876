; NuvraCreateShortcut LINK TARGET DESCRIPTION APPID: a shortcut to TARGET that carries the
; AppUserModelID APPID (System.AppUserModel.ID). It must equal the id NuvraNotes.exe sets on
; itself, or a pinned shortcut and the running window show as two taskbar buttons.
; NSIS's CreateShortCut cannot set a shortcut property: the shell's IPropertyStore of the
; link does, through the System plug-in (Debian's nsis has no WinShell plug-in).

!include LogicLib.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!macro NuvraCreateShortcut LINK TARGET DESCRIPTION APPID
  CreateShortCut "${LINK}" "${TARGET}" "" "${TARGET}" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"
  Push "${APPID}"
  Push "${LINK}"
  Call NuvraSetShortcutAppId
!macroend

; Stack: the link's path, then the id. Leaves the link as CreateShortCut made it when the
; shell cannot set the property (DetailPrint says so).
Function NuvraSetShortcutAppId
  Exch $R0 ; link
  Exch
  Exch $R1 ; id
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 "no shell link object"
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    StrCpy $5 "no IPersistFile"
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
    ${If} $1 P<> 0
      ${IPersistFile::Load} $1 '("$R0",${STGM_READWRITE}).r2'
      StrCpy $5 "cannot read the link ($2)"
      ${If} $2 = 0
        StrCpy $5 "no IPropertyStore"
        ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}",.r2)'
        ${If} $2 P<> 0
          ; The PROPVARIANT's string belongs to COM's allocator, as PropVariantClear frees it.
          System::Call 'shlwapi::SHStrDupW(w "$R1", *p .r4)i.r3'
          System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r3'
          System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,p r4)p.r4'
          ${IPropertyStore::SetValue} $2 '($3,$4).r5'
          ${If} $5 = 0
            ${IPropertyStore::Commit} $2 '().r5'
          ${EndIf}
          ${If} $5 = 0
            ${IPersistFile::Save} $1 '("$R0",1).r5'
          ${EndIf}
          ${If} $5 = 0
            StrCpy $5 ""
          ${Else}
            StrCpy $5 "the shell refused the property ($5)"
          ${EndIf}
          System::Call 'ole32::PropVariantClear(p r4)'
          System::Free $3
          System::Free $4
          ${IUnknown::Release} $2 ""
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::Release} $0 ""
  ${EndIf}
  ${If} $5 == ""
    DetailPrint "Shortcut $R0 carries the AppUserModelID $R1"
  ${Else}
    DetailPrint "Shortcut $R0 has no AppUserModelID: $5"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R1
  Pop $R0
FunctionEnd
