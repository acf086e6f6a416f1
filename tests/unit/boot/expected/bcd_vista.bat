bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {memdiag} device          partition=D:
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /create  {00000000-0000-4000-8000-000000000001} /application resume   /d "Windows Resume Application"
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} device                partition=D:
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} path                  \Windows\system32\winresume.exe
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} locale                en-US
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} inherit               {resumeloadersettings}
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} filedevice            partition=D:
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} filepath              \hiberfil.sys
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000001} debugoptionenabled    No
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {bootloadersettings} inherit {hypervisorsettings} /remove
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /delete  {hypervisorsettings}  /f
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /create  {00000000-0000-4000-8000-000000000002} /application osloader /d "Win Vista x64   (Clone)                     32 MiB"
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} device                partition=D:
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} path                  \Windows\system32\winload.exe
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} locale                en-US
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} inherit               {bootloadersettings}
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} osdevice              partition=D:
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} systemroot            \Windows
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} resumeobject          {00000000-0000-4000-8000-000000000001}
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {00000000-0000-4000-8000-000000000002} nx                    OptIn
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /displayorder {00000000-0000-4000-8000-000000000002} /addlast
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /set     {bootmgr} device          partition=D:
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /default {00000000-0000-4000-8000-000000000002}
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /delete     {44444444-4444-4444-4444-444444444444}
bcdedit.exe /store C:\Windows\twyndor.arc\twmkbcd.bcd /enum   all
@echo ==============================================================================
choice.exe  /n /t 3 /d y >nul
attrib -r -s -h C:\Windows\twyndor.arc\twmkbcd.bcd
attrib -r -s -h \\?\D:\Boot\BCD
copy /y C:\Windows\twyndor.arc\twmkbcd.bcd \\?\D:\Boot\BCD
attrib  +s +h \\?\D:\Boot\BCD
@echo twmkbcd.bat has ended.
