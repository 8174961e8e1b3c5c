;@+ err
; The assembler must reject this source. The ROM it leaves is still
; compared: it must be the base ROM, untouched.
org $008000
lxa #$01
