;@+ 00000 A9 0F
; The assembler rewrites the internal header checksum at $00FFDC-$00FFDF
; (file offsets 7FDC-7FDF) after the patch; the test need not predict it.
org $008000
lda #$0F
checksum
